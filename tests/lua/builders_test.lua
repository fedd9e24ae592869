-- Builders (components, commands, embeds, attachments) and the JSON they produce; received
-- components wrapped from message payloads.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local discord = require("discord")
local json = require("json")

local function wire(builder)
    return json.encode(discord.util.encode_one(builder))
end

t.describe("component builders", function()
    t.cases("buttons", {
        { name = "defaults", make = function() return discord.ButtonBuilder():setCustomId("b") end,
            want = { type = 2, style = 1, custom_id = "b" } },
        { name = "URL gives style 5", make = function()
            return discord.ButtonBuilder():setLabel("Docs"):setURL("https://example.com")
        end, want = { type = 2, style = 5, label = "Docs", url = "https://example.com" } },
        { name = "SKU gives style 6", make = function()
            return discord.ButtonBuilder():setSKUId({ id = "77" })
        end, want = { type = 2, style = 6, sku_id = "77" } },
        { name = "custom emoji text", make = function()
            return discord.ButtonBuilder():setEmoji("<:blob:123456789012345678>")
        end, want = { type = 2, style = 1,
            emoji = { id = "123456789012345678", name = "blob", animated = false } } },
        { name = "animated emoji text", make = function()
            return discord.ButtonBuilder():setEmoji("<a:dance:42>")
        end, want = { type = 2, style = 1, emoji = { id = "42", name = "dance", animated = true } } },
        { name = "unicode emoji", make = function()
            return discord.ButtonBuilder():setEmoji("\u{1F44D}"):setDisabled(1)
        end, want = { type = 2, style = 1, emoji = { name = "\u{1F44D}" }, disabled = false } },
        { name = "from API data", make = function()
            return discord.ButtonBuilder.from({ style = 3, label = "Go", customId = "go",
                emoji = "<:x:9>", disabled = true })
        end, want = { type = 2, style = 3, label = "Go", custom_id = "go",
            emoji = { id = "9", name = "x", animated = false }, disabled = true } },
    }, function(case)
        local builder = case.make()
        t.eq(builder:toJSON(), case.want)
        t.same(builder:toJSON(), builder.data)
    end)

    t.it("select options from one array or from arguments", function()
        local option = discord.StringSelectMenuOptionBuilder():setLabel("B"):setValue("b")
            :setEmoji("<:b:5>"):setDefault(true)
        local fromArray = discord.StringSelectMenuBuilder():setCustomId("s"):addOptions({
            { label = "A", value = "a", emoji = "\u{2705}" }, option })
        local fromArgs = discord.StringSelectMenuBuilder():setCustomId("s"):addOptions(
            { label = "A", value = "a", emoji = "\u{2705}" }, option)
        local want = { type = 3, custom_id = "s", options = {
            { label = "A", value = "a", emoji = { name = "\u{2705}" }, default = false },
            { label = "B", value = "b", emoji = { id = "5", name = "b", animated = false },
                default = true } } }
        t.eq(fromArray:toJSON(), want)
        t.eq(fromArgs:toJSON(), want)
        t.eq(discord.StringSelectMenuBuilder():addOptions({ label = "only", value = "o" }):toJSON()
            .options, { { label = "only", value = "o", default = false } })
        fromArgs:setOptions(option):setPlaceholder("p"):setMinValues(0):setMaxValues(2)
        t.eq(#fromArgs.data.options, 1)
        t.eq({ fromArgs.data.placeholder, fromArgs.data.min_values, fromArgs.data.max_values },
            { "p", 0, 2 })
        t.eq(wire(discord.StringSelectMenuBuilder():setCustomId("e")),
            '{"custom_id":"e","options":[],"type":3}')
    end)

    t.it("typed selects carry their type and no options list", function()
        local channels = discord.ChannelSelectMenuBuilder():setCustomId("c"):addChannelTypes(0, 2)
            :setDefaultValues({ { id = "1", type = "channel" } })
        t.eq(channels:toJSON(), { type = 8, custom_id = "c", channel_types = { 0, 2 },
            default_values = { { id = "1", type = "channel" } } })
        t.eq(discord.UserSelectMenuBuilder():toJSON(), { type = 5 })
        t.eq(discord.RoleSelectMenuBuilder():toJSON().type, 6)
        t.eq(discord.MentionableSelectMenuBuilder():setRequired(true):toJSON(),
            { type = 7, required = true })
        local copy = discord.UserSelectMenuBuilder.from({ customId = "u", max_values = 3,
            type = 5 })
        t.eq(copy:toJSON(), { type = 5, custom_id = "u", max_values = 3 })
        local strings = discord.StringSelectMenuBuilder.from(discord.StringSelectMenuBuilder()
            :setCustomId("s"):addOptions({ label = "A", value = "a" }))
        t.eq(strings:toJSON(), { type = 3, custom_id = "s",
            options = { { label = "A", value = "a", default = false } } })
    end)

    t.it("rows, text inputs and modals", function()
        local input = discord.TextInputBuilder():setCustomId("t"):setLabel("L"):setStyle(2)
            :setRequired():setMinLength(1):setMaxLength(10):setValue("v"):setPlaceholder("p")
        t.eq(input:toJSON(), { type = 4, style = 2, custom_id = "t", label = "L", required = true,
            min_length = 1, max_length = 10, value = "v", placeholder = "p" })
        t.eq(discord.TextInputBuilder():setRequired(false):toJSON().required, false)
        local row = discord.ActionRowBuilder():addComponents(discord.ButtonBuilder():setCustomId("a"),
            { type = 2, style = 2, custom_id = "b" })
        t.eq(row:toJSON(), { type = 1, components = {
            { type = 2, style = 1, custom_id = "a" }, { type = 2, style = 2, custom_id = "b" } } })
        t.eq(#row:setComponents(discord.ButtonBuilder()):toJSON().components, 1)
        t.eq(discord.ActionRowBuilder.from({ { type = 2, style = 1, custom_id = "x" } }):toJSON(),
            { type = 1, components = { { type = 2, style = 1, custom_id = "x" } } })
        t.eq(discord.ActionRowBuilder.from({ type = 1, id = 4, components = {} }):toJSON(),
            { type = 1, id = 4, components = {} })
        local modal = discord.ModalBuilder():setCustomId("m"):setTitle("Title")
            :addComponents(discord.ActionRowBuilder():addComponents(input))
        t.eq(wire(modal), '{"components":[{"components":[{"custom_id":"t","label":"L",'
            .. '"max_length":10,"min_length":1,"placeholder":"p","required":true,"style":2,'
            .. '"type":4,"value":"v"}],"type":1}],"custom_id":"m","title":"Title"}')
        t.eq(discord.ModalBuilder.from({ customId = "x", title = "y" }):toJSON(),
            { custom_id = "x", title = "y", components = {} })
        t.eq(discord.TextInputBuilder.from({ custom_id = "i", style = 2, label = "L" }):toJSON(),
            { type = 4, style = 2, custom_id = "i", label = "L" })
    end)

    t.it("layout components", function()
        t.eq(discord.TextDisplayBuilder():setContent("# hi"):setId(3):toJSON(),
            { type = 10, content = "# hi", id = 3 })
        t.eq(discord.SeparatorBuilder():setDivider():setSpacing(2):toJSON(),
            { type = 14, divider = true, spacing = 2 })
        t.eq(discord.FileBuilder():setURL("attachment://a.txt"):setSpoiler(true):toJSON(),
            { type = 13, file = { url = "attachment://a.txt" }, spoiler = true })
        local thumb = discord.ThumbnailBuilder():setURL("https://i/x.png"):setDescription("d")
        t.eq(thumb:toJSON(), { type = 11, media = { url = "https://i/x.png" }, description = "d" })
        t.eq(discord.MediaGalleryBuilder():addItems({ media = { url = "u" } }):toJSON(),
            { type = 12, items = { { media = { url = "u" } } } })
        local section = discord.SectionBuilder()
            :addTextDisplayComponents(discord.TextDisplayBuilder():setContent("a"))
            :setThumbnailAccessory(thumb)
        t.eq(section:toJSON(), { type = 9, components = { { type = 10, content = "a" } },
            accessory = { type = 11, media = { url = "https://i/x.png" }, description = "d" } })
        t.eq(discord.ContainerBuilder():setAccentColor(0xFF0000):setSpoiler(true)
            :addComponents(section):toJSON().accent_color, 0xFF0000)
    end)

    t.it("labels give a fresh table with the encoded component", function()
        local label = discord.LabelBuilder():setLabel("Pick"):setDescription("one"):setId(5)
            :setRadioGroupComponent(function(group)
                return group:setCustomId("r"):addOptions({ label = "A", value = "a" },
                    discord.RadioGroupOptionBuilder():setLabel("B"):setValue("b"):setDefault(true))
            end)
        local first = label:toJSON()
        t.eq(first, { type = 18, id = 5, label = "Pick", description = "one", component = {
            type = 21, custom_id = "r", options = { { label = "A", value = "a" },
                { label = "B", value = "b", default = true } } } })
        t.ne(tostring(first), tostring(label.data))
        t.falsy(first == label:toJSON())
        label:clearDescription()
        t.eq(label:toJSON().description, nil)
        t.eq(first.description, "one")
        t.eq(discord.LabelBuilder():setFileUploadComponent(discord.FileUploadBuilder()
            :setCustomId("f"):setMaxValues(3):setRequired(true)):toJSON().component,
            { type = 19, custom_id = "f", max_values = 3, required = true })
        t.eq(discord.LabelBuilder():setCheckboxComponent(function(box)
            box:setCustomId("c"):setDefault(true)
        end):toJSON().component, { type = 23, custom_id = "c", default = true })
        t.eq(discord.CheckboxGroupBuilder.from({ customId = "g", options = {
            { label = "x", value = "x" } } }):toJSON(),
            { type = 22, custom_id = "g", options = { { label = "x", value = "x" } } })
        t.eq(discord.LabelBuilder.from({ label = "L", component = { type = 4 } }):toJSON(),
            { type = 18, label = "L", component = { type = 4 } })
    end)
end)

t.describe("command builders", function()
    t.it("options from a function, a builder and a table; required false unless set", function()
        local command = discord.SlashCommandBuilder():setName("echo"):setDescription("Echo")
            :addStringOption(function(option)
                return option:setName("text"):setDescription("what"):setMaxLength(100)
            end)
            :addIntegerOption(discord.SlashCommandOptionBuilder.new(4):setName("times")
                :setRequired(true):addChoices({ name = "one", value = 1 }, { name = "two", value = 2 }))
            :addChannelOption({ name = "where", description = "channel", channel_types = { 0 } })
            :addBooleanOption(function(option) option:setName("loud") end)
            :setDefaultMemberPermissions(8):setContexts(0, 1):setIntegrationTypes({ 0 })
            :setNSFW("yes")
        t.eq(command:toJSON(), {
            type = 1, name = "echo", description = "Echo", nsfw = false,
            default_member_permissions = "8", contexts = { 0, 1 }, integration_types = { 0 },
            options = {
                { type = 3, name = "text", description = "what", max_length = 100,
                    required = false },
                { type = 4, name = "times", required = true,
                    choices = { { name = "one", value = 1 }, { name = "two", value = 2 } } },
                { type = 7, name = "where", description = "channel", channel_types = { 0 },
                    required = false },
                { type = 5, name = "loud", required = false },
            } })
        t.eq(tostring(command), "SlashCommandBuilder(/echo)")
        t.eq(tostring(discord.SlashCommandBuilder()), "SlashCommandBuilder(/?)")
        t.eq(command:setDefaultMemberPermissions(nil):toJSON().default_member_permissions, nil)
        t.eq(command:setDefaultMemberPermissions(discord.PermissionsBitField.new(8))
            :toJSON().default_member_permissions, "8")
        t.eq(command:setDefaultMemberPermissions("32"):toJSON().default_member_permissions, "32")
    end)

    t.it("subcommands and groups hold their own options", function()
        local command = discord.SlashCommandBuilder():setName("manage")
            :addSubcommandGroup(function(group)
                return group:setName("roles"):addSubcommand(function(sub)
                    return sub:setName("grant"):addUserOption(function(o)
                        return o:setName("target"):setRequired()
                    end)
                end)
            end)
            :addSubcommand(discord.SlashCommandSubcommandBuilder():setName("list"))
        local options = command:toJSON().options
        t.eq(options[1].type, 2)
        t.eq(options[1].options[1].type, 1)
        t.eq(options[1].options[1].options[1], { type = 6, name = "target", required = true })
        t.eq(options[2], { type = 1, name = "list", required = false })
        t.eq(discord.SlashCommandSubcommandGroupBuilder():toJSON().type, 2)
    end)

    t.it("context menu commands", function()
        t.eq(discord.ContextMenuCommandBuilder():setName("Inspect"):toJSON(),
            { type = 2, name = "Inspect" })
        t.eq(discord.ContextMenuCommandBuilder.new(3):setName("Save"):setDMPermission(false)
            :setIntegrationTypes(0, 1):toJSON(),
            { type = 3, name = "Save", dm_permission = false, integration_types = { 0, 1 } })
        t.eq(discord.ContextMenuCommandBuilder():setType(3):toJSON().type, 3)
    end)
end)

t.describe("EmbedBuilder", function()
    t.cases("colours", {
        { input = "#00FF00", want = 65280 },
        { input = "00ff00", want = 65280 },
        { input = "Gold", want = 15844367 },
        { input = 123, want = 123 },
        { input = "not a colour", want = nil },
        { input = true, want = nil },
    }, function(case)
        local embed = discord.EmbedBuilder():setColor(case.input)
        t.eq(embed:color(), case.want)
        t.eq(embed:hexColor(), case.want and string.format("#%06X", case.want) or nil)
    end)

    t.cases("timestamps", {
        { name = "milliseconds", input = 1700000000000, want = "2023-11-14T22:13:20+00:00" },
        { name = "seconds", input = 1700000000, want = "2023-11-14T22:13:20+00:00" },
        { name = "text", input = "2024-01-01T00:00:00.000Z", want = "2024-01-01T00:00:00.000Z" },
    }, function(case)
        t.eq(discord.EmbedBuilder():setTimestamp(case.input):timestamp(), case.want)
    end)

    t.it("no timestamp means now", function()
        local before = os.time()
        local text = discord.EmbedBuilder():setTimestamp():timestamp()
        t.matches(text, "^%d%d%d%d%-%d%d%-%d%dT%d%d:%d%d:%d%d%+00:00$")
        t.eq(text >= os.date("!%Y-%m-%dT%H:%M:%S+00:00", before), true)
    end)

    t.it("fields, media, author, footer and length", function()
        local embed = discord.EmbedBuilder({ title = "T" })
            :setDescription("desc"):setURL("https://x")
            :setAuthor({ name = "Ann", iconURL = "https://a/i.png" })
            :setFooter("foot"):setImage("https://i/1.png"):setThumbnail({ url = "https://t" })
            :addFields({ { name = "a", value = "1", inline = true }, { name = "b", value = "2" } })
            :addField("c", "3")
        t.eq(embed:toJSON(), {
            title = "T", description = "desc", url = "https://x",
            author = { name = "Ann", icon_url = "https://a/i.png" }, footer = { text = "foot" },
            image = { url = "https://i/1.png" }, thumbnail = { url = "https://t" },
            fields = { { name = "a", value = "1", inline = true },
                { name = "b", value = "2", inline = false },
                { name = "c", value = "3", inline = false } } })
        t.eq(embed:length(), #"T" + #"desc" + #"foot" + #"Ann" + 6)
        embed:spliceFields(2, 1, { name = "x", value = "y" })
        t.eq({ embed:fields()[2].name, #embed:fields() }, { "x", 3 })
        embed:setFields({ { name = "only", value = "v" } })
        t.eq(#embed:fields(), 1)
        t.eq(wire(embed:clearFields()):find('"fields":[]', 1, true) ~= nil, true)
        t.eq(tostring(embed), "EmbedBuilder(T)")
        t.eq(tostring(discord.EmbedBuilder()), "EmbedBuilder(untitled)")
        t.eq(embed:equals(discord.EmbedBuilder.from(embed)), true)
        t.eq(embed:equals({ title = "other" }), false)
        t.same(discord.Embed, discord.EmbedBuilder)
    end)
end)

t.describe("AttachmentBuilder", function()
    local function temp_file(content)
        local path = os.tmpname()
        local file = assert(io.open(path, "wb"))
        file:write(content)
        file:close()
        return path
    end

    t.it("bytes with a name, marked as spoiler", function()
        local file = discord.AttachmentBuilder.new("bytes", "cat.png"):setSpoiler(true)
            :setDescription("a cat")
        t.eq(file.name, "SPOILER_cat.png")
        t.eq(file:toJSON(), { filename = "SPOILER_cat.png", description = "a cat", data = "bytes",
            spoiler = true, flags = 8 })
        file:setName("dog.png")
        t.eq(file:toJSON().filename, "SPOILER_dog.png")
        local body = discord.util.encode_message({ files = { file } })
        t.eq(body.attachments, { { id = "0", filename = "SPOILER_dog.png", description = "a cat",
            flags = 8 } })
        local voice = discord.AttachmentBuilder.from("ogg", "v.ogg"):setDuration(2.5)
            :setWaveform("AAA=")
        t.eq({ voice:toJSON().duration_secs, voice:toJSON().waveform }, { 2.5, "AAA=" })
    end)

    t.it("fromPath reads a file; a missing one raises", function()
        local path = temp_file("line one\n")
        local file = discord.AttachmentBuilder.fromPath(path)
        t.eq(file:toJSON().data, "line one\n")
        t.eq(file.name, path:match("([^/]*)$"))
        t.eq(discord.AttachmentBuilder.fromPath(path, "notes.txt").name, "notes.txt")
        os.remove(path)
        t.raises(function() discord.AttachmentBuilder.fromPath(path) end,
            "AttachmentBuilder.fromPath: ")
    end)

    t.it("a lone string names a local file, read like fromPath", function()
        local path = temp_file("content")
        local file = discord.AttachmentBuilder.new(path)
        t.eq(file:toJSON().data, "content")
        t.eq(file.name, path:match("([^/]*)$"))
        t.same(file.attachment, path)
        os.remove(path)
        t.raises(function() discord.AttachmentBuilder(path) end, "AttachmentBuilder.fromPath: ")
    end)
end)

t.describe("received components", function()
    local components = require("discord.structures.components")
    local base = require("discord.structures.base")

    t.cases("every type number wraps as its class", {
        { type = 1, class = "ActionRow" }, { type = 2, class = "ButtonComponent" },
        { type = 3, class = "StringSelectMenuComponent" }, { type = 4, class = "TextInputComponent" },
        { type = 5, class = "UserSelectMenuComponent" }, { type = 6, class = "RoleSelectMenuComponent" },
        { type = 7, class = "MentionableSelectMenuComponent" },
        { type = 8, class = "ChannelSelectMenuComponent" }, { type = 9, class = "SectionComponent" },
        { type = 10, class = "TextDisplayComponent" }, { type = 11, class = "ThumbnailComponent" },
        { type = 12, class = "MediaGalleryComponent" }, { type = 13, class = "FileComponent" },
        { type = 14, class = "SeparatorComponent" }, { type = 16, class = "Component" },
        { type = 17, class = "ContainerComponent" }, { type = 18, class = "LabelComponent" },
        { type = 19, class = "FileUploadComponent" }, { type = 21, class = "RadioGroupComponent" },
        { type = 22, class = "CheckboxGroupComponent" }, { type = 23, class = "CheckboxComponent" },
    }, function(case)
        local component = discord.Component.wrap(nil, { type = case.type, id = 7 })
        t.eq(base.classOf(component).__name, case.class)
        t.same(base.classOf(component), discord[case.class])
        t.truthy(base.instanceOf(component, discord.Component))
        t.eq(component:equals({ type = case.type, id = 7 }), true)
        t.eq(component:toJSON(), { type = case.type, id = 7 })
    end)

    t.it("select menus share their bases", function()
        local menu = discord.Component.wrap(nil, { type = 3, custom_id = "s", min_values = 1,
            max_values = 2, options = { { label = "a", value = "a" } }, disabled = true })
        t.truthy(base.instanceOf(menu, discord.SelectMenuComponent))
        t.truthy(base.instanceOf(menu, discord.BaseSelectMenuComponent))
        t.truthy(base.instanceOf(discord.Component.wrap(nil, { type = 8 }),
            discord.BaseSelectMenuComponent))
        t.eq({ menu.customId, menu.minValues, menu.maxValues, menu.disabled, #menu.options },
            { "s", 1, 2, true, 1 })
    end)

    t.it("fields, children, galleries and a container's colour", function()
        local client = { name = "a client" }
        local container = discord.Component.wrap(client, {
            type = 17, id = 1, accent_color = 703487, spoiler = true, components = {
                { type = 9, id = 2, components = { { type = 10, id = 3, content = "hello" } },
                    accessory = { type = 2, style = 5, url = "https://x" } },
                { type = 12, id = 4, items = { { media = { url = "https://m/1.png" },
                    description = "one", spoiler = true } } },
                { type = 18, id = 5, label = "L", component = { type = 4, custom_id = "t" } },
            } })
        t.eq(container:hexAccentColor(), "#0ABBFF")
        t.eq({ container.accentColor, container.spoiler }, { 703487, true })
        t.same(container.client, client)
        local section = container.components[1]
        t.eq(base.classOf(section).__name, "SectionComponent")
        t.eq(section.components[1].content, "hello")
        t.eq(section.accessory.url, "https://x")
        local item = container.components[2].items[1]
        t.eq(base.classOf(item).__name, "MediaGalleryItem")
        t.eq({ item.media.url, item.description, item.spoiler }, { "https://m/1.png", "one", true })
        t.eq(base.classOf(item.media).__name, "UnfurledMediaItem")
        t.eq(container.components[3].component.customId, "t")
        t.eq(base.classOf(container.components[3].component).__name, "TextInputComponent")
        t.eq(container.data.components[1].components[1].content, "hello")
        t.eq(container:toJSON().accent_color, 703487)
        t.eq(discord.Component.wrap(nil, { type = 17 }):hexAccentColor(), nil)
        t.eq(discord.Component.wrap(nil, "x"), nil)
    end)

    t.it("ActionRow.from a builder, a row, or a bare list", function()
        local fromList = components.ActionRow.from({ discord.ButtonBuilder():setCustomId("a"),
            { type = 2, style = 2, custom_id = "b" } })
        t.eq(base.classOf(fromList).__name, "ActionRow")
        t.eq(fromList.client, nil)
        t.eq({ fromList.components[1].customId, fromList.components[2].style }, { "a", 2 })
        local fromBuilder = discord.ActionRow.from(discord.ActionRowBuilder()
            :addComponents(discord.ButtonBuilder():setCustomId("c")))
        t.eq(fromBuilder.components[1].customId, "c")
        local fromRow = discord.ActionRow.from({ type = 1, id = 9, components = {} })
        t.eq({ fromRow.id, #fromRow.components }, { 9, 0 })
    end)
end)

t.run()
