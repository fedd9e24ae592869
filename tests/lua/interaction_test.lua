-- Interactions on the fake handle: the kind each gateway payload becomes, the fields read from it,
-- the requests every response method sends, the option and modal readers, and waiting for a modal
-- submit. Payloads are the fixtures written from Discord's interaction documentation.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local json = require("json")

local APP = "900000000000000001"
local GUILD = "100000000000000001"
local GENERAL = "500000000000000001"
local OWNER = "200000000000000001"
local NEWCOMER = "200000000000000003"

local function ready()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client)
    return client, handle
end

-- The interaction the client emits for a payload.
local function emitted(client, payload)
    local log = kit.record(client, { "interactionCreate" })
    kit.dispatch(client, "interactionCreate", payload, "INTERACTION_CREATE")
    return log[#log] and log[#log].args[1]
end

local function components()
    return kit.fixture("interaction_components")
end

local function menus()
    return kit.fixture("interaction_context_menus")
end

local function class_name(value)
    return getmetatable(value).__name
end

t.describe("kinds", function()
    local client = ready()
    t.cases("gateway payloads become their kind", {
        { name = "slash command", payload = function() return kit.fixture("interaction_slash") end,
            kind = "ChatInputCommandInteraction", test = "isChatInputCommand" },
        { name = "autocomplete",
            payload = function() return kit.fixture("interaction_autocomplete") end,
            kind = "AutocompleteInteraction", test = "isAutocomplete" },
        { name = "user command", payload = function() return menus().user_command end,
            kind = "UserContextMenuCommandInteraction", test = "isUserContextMenuCommand" },
        { name = "message command", payload = function() return menus().message_command end,
            kind = "MessageContextMenuCommandInteraction", test = "isMessageContextMenuCommand" },
        { name = "entry point", payload = function() return menus().entry_point end,
            kind = "PrimaryEntryPointCommandInteraction", test = "isPrimaryEntryPointCommand" },
        { name = "no command type", payload = function() return menus().dm_command end,
            kind = "ChatInputCommandInteraction", test = "isChatInputCommand" },
        { name = "button", payload = function() return components().button end,
            kind = "ButtonInteraction", test = "isButton" },
        { name = "string select", payload = function() return components().string_select end,
            kind = "StringSelectMenuInteraction", test = "isStringSelectMenu" },
        { name = "user select", payload = function() return components().user_select end,
            kind = "UserSelectMenuInteraction", test = "isUserSelectMenu" },
        { name = "role select", payload = function() return components().role_select end,
            kind = "RoleSelectMenuInteraction", test = "isRoleSelectMenu" },
        { name = "mentionable select",
            payload = function() return components().mentionable_select end,
            kind = "MentionableSelectMenuInteraction", test = "isMentionableSelectMenu" },
        { name = "channel select", payload = function() return components().channel_select end,
            kind = "ChannelSelectMenuInteraction", test = "isChannelSelectMenu" },
        { name = "modal submit", payload = function() return kit.fixture("interaction_modal") end,
            kind = "ModalSubmitInteraction", test = "isModalSubmit" },
        { name = "component type 16",
            payload = function() return components().content_inventory_entry end,
            kind = "Interaction", test = "isMessageComponent" },
        { name = "ping", payload = function() return { id = "1", type = 1, token = "x" } end,
            kind = "Interaction" },
    }, function(case)
        local interaction = emitted(client, case.payload())
        t.eq(class_name(interaction), case.kind)
        t.same(discord[case.kind], require("discord.structures.base").classOf(interaction))
        t.truthy(require("discord.structures.base").instanceOf(interaction, discord.Interaction))
        if case.test then
            t.eq(interaction[case.test](interaction), true)
        end
        t.eq(interaction:isRepliable(), case.name ~= "ping")
        t.eq(interaction.replied, false)
        t.eq(interaction.deferred, false)
        t.eq(interaction._ephemeral, false)
    end)

    t.it("the three classes no interaction is given exist and derive from Interaction", function()
        for _, name in ipairs({ "ContextMenuCommandInteraction", "MessageComponentInteraction",
            "SelectMenuInteraction" }) do
            t.eq(discord[name].__name, name)
        end
        t.same(discord.CommandInteraction, discord.ChatInputCommandInteraction)
        t.is_type(discord.InteractionResponses.reply, "function")
        t.same(discord.InteractionResponses.deferReply, discord.Interaction.deferReply)
    end)

    t.it("a slash command's fields", function()
        local i = emitted(client, kit.fixture("interaction_slash"))
        t.eq(i.id, "700000000000000001")
        t.eq(i.type, 2)
        t.eq(i.token, "aW50ZXJhY3Rpb24tdG9rZW4tc2xhc2g")
        t.eq({ i.guildId, i.channelId, i.applicationId }, { GUILD, GENERAL, APP })
        t.eq({ i.locale, i.guildLocale, i.context, i.version, i.attachmentSizeLimit },
            { "tr", "en-US", 0, 1, 10485760 })
        t.eq({ i.commandName, i.commandId, i.commandType, i.commandGuildId },
            { "manage", "800000000000000001", 1, GUILD })
        t.same(i.member.user, i.user)
        t.eq(i.user.username, "owner")
        t.eq(i.member.guildId, GUILD)
        t.eq(class_name(i.member), "Member")
        t.eq(i.memberPermissions.bitfield, 2147483647)
        t.eq(i.appPermissions.bitfield, 2147485696)
        t.eq(i.entitlements:size(), 1)
        t.eq(i.entitlements:get("880000000000000001").skuId, "870000000000000001")
        t.eq(i.authorizingIntegrationOwners.guildId, GUILD)
        t.eq(i.authorizingIntegrationOwners[0], GUILD)
        t.eq(i.authorizingIntegrationOwners["0"], GUILD)
        t.eq(i.authorizingIntegrationOwners:toJSON(), { ["0"] = GUILD })
        t.same(i.authorizingIntegrationOwners:guild(), client.guilds:get(GUILD))
        t.eq(i.data.name, "manage")
        t.eq(i.components, {})
        t.eq(i.fields, nil)
        t.eq(i:inGuild(), true)
        t.eq(i:inCachedGuild(), true)
        t.eq(i:inRawGuild(), false)
        t.same(i:guild(), client.guilds:get(GUILD))
        t.same(i:channel(), client.channels:get(GENERAL))
        t.eq(i:isFromMessage(), false)
        t.eq(i:createdTimestamp(), (700000000000000001 >> 22) + 1420070400000)
        t.eq(tostring(i), "ChatInputCommandInteraction(manage)")
        t.eq(i:toString(), "ChatInputCommandInteraction(manage)")
        local command = i:command()
        t.eq({ command.id, command.name, command.guildId }, { "800000000000000001", "manage", GUILD })
        t.eq(i:toJSON().token, "aW50ZXJhY3Rpb24tdG9rZW4tc2xhc2g")
        t.eq(i.raw.guild.locale, "en-US")
        t.eq(i.raw.member.user.username, "owner")
        t.eq(i.raw.replied, nil)
    end)

    t.it("a DM interaction has its user and no member", function()
        local i = emitted(client, menus().dm_command)
        t.eq(i.user.username, "newcomer")
        t.eq(class_name(i.user), "User")
        t.eq(i.member, nil)
        t.eq(i.memberPermissions, nil)
        t.eq(i:inGuild(), false)
        t.eq(i:inRawGuild(), false)
        t.eq(i:guild(), nil)
        t.eq(i:channel().type, 1)
        t.eq(i.context, 1)
        t.eq(i.authorizingIntegrationOwners.userId, NEWCOMER)
        t.eq(i.authorizingIntegrationOwners[1], NEWCOMER)
        t.eq(i.authorizingIntegrationOwners.guildId, nil)
    end)

    t.it("an interaction from a guild the client does not hold is a raw-guild one", function()
        local other = kit.client()
        local i = emitted(other, kit.fixture("interaction_slash"))
        t.eq(i:inRawGuild(), true)
        t.eq(i:inCachedGuild(), false)
        t.eq(i:channel().name, "general")
    end)

    t.it("a button finds its component in the message's rows", function()
        local i = emitted(client, components().button)
        t.eq(i.customId, "vote_no")
        t.eq(i.componentType, 2)
        t.eq(i.component.label, "No")
        t.eq(i.component.style, 4)
        t.eq(i:isFromMessage(), true)
        t.eq(class_name(i.message), "Message")
        t.eq(i.message.content, "Pick one")
        t.eq(tostring(i), "ButtonInteraction(vote_no)")
    end)

    t.it("selects give their values and resolved entries in value order", function()
        local users = emitted(client, components().user_select)
        t.eq(users:values(), { NEWCOMER, "200000000000000002" })
        local list = users:users()
        t.eq({ list[1].username, list[2].username }, { "newcomer", "helper" })
        local members = users:members()
        t.eq({ members[1].nickname, members[1].guildId, members[1].user.username },
            { "Newbie", GUILD, "newcomer" })
        t.eq(emitted(client, components().string_select):values(), { "mage", "rogue" })
        t.eq(emitted(client, components().role_select):roles()[1].name, "Moderator")
        local any = emitted(client, components().mentionable_select)
        t.eq(#any:users(), 1)
        t.eq(any:users()[1].id, NEWCOMER)
        t.eq(any:roles()[1].guildId, GUILD)
        t.eq(any:members()[1].nickname, "Newbie")
        local channels = emitted(client, components().channel_select):channels()
        t.eq({ class_name(channels[1]), class_name(channels[2]) }, { "VoiceChannel", "TextChannel" })
        t.eq(emitted(client, components().content_inventory_entry):values(), {})
    end)

    t.it("context menus give their targets", function()
        local user = emitted(client, menus().user_command)
        t.eq(user.targetId, NEWCOMER)
        t.eq(user:targetUser().username, "newcomer")
        local member = user:targetMember()
        t.eq({ member.nickname, member.guildId, member.user.id }, { "Newbie", GUILD, NEWCOMER })
        t.eq(user:isContextMenuCommand(), true)
        local message = emitted(client, menus().message_command):targetMessage()
        t.eq(class_name(message), "Message")
        t.eq(message.content, "remember this")
        t.eq(message.author.username, "newcomer")
    end)
end)

t.describe("option resolver", function()
    local client = ready()
    local i = discord.Interaction.wrap(client, kit.fixture("interaction_slash"))

    t.it("reads a subcommand in a group and every option kind", function()
        t.eq(i:getSubcommandGroup(), "roles")
        t.eq(i:getSubcommand(), "grant")
        t.eq(i:getString("reason"), "helpful")
        t.integer(i:getInteger("days"), 7)
        t.eq(i:getNumber("ratio"), 0.5)
        t.eq(i:getBoolean("silent"), false)
        t.eq(i:getBoolean("absent"), nil)
        t.eq(i:getOption("days").type, 4)
        local user = i:getUser("target")
        t.eq({ class_name(user), user.username }, { "User", "newcomer" })
        local member = i:getMember("target")
        t.eq({ class_name(member), member.nickname, member.guildId, member.user.username },
            { "Member", "Newbie", GUILD, "newcomer" })
        local role = i:getRole("role")
        t.eq({ class_name(role), role.name, role.guildId }, { "Role", "Moderator", GUILD })
        local channel = i:getChannel("where")
        t.eq({ class_name(channel), channel.name }, { "VoiceChannel", "Voice" })
        local attachment = i:getAttachment("proof")
        t.eq({ class_name(attachment), attachment.name, attachment.contentType },
            { "Attachment", "proof.png", "image/png" })
        t.eq(i:getMember("reason"), nil)
    end)

    t.it("getMentionable prefers a user, then a role, then a member", function()
        t.eq(class_name(i:getMentionable("target")), "User")
        t.eq(class_name(i:getMentionable("who")), "Role")
        local memberOnly = kit.fixture("interaction_slash")
        memberOnly.data.resolved.users = {}
        local other = discord.Interaction.wrap(client, memberOnly)
        t.eq(class_name(other:getMentionable("target")), "Member")
    end)

    t.it("missing required options raise ValidationErrors with their text and path", function()
        local err = t.raises(function() i:getString("nope", true) end)
        t.eq(err.name, "ValidationError")
        t.eq(err.message, "Missing required option 'nope'")
        t.eq(err.path, "CommandInteractionOptionResolver:get")
        t.eq(i:getString("nope"), nil)
        local flat = discord.Interaction.wrap(client, { id = "1", type = 2, token = "t",
            data = { name = "x", options = { { name = "n", type = 3, value = "v" } } } })
        t.eq(flat:getSubcommand(), nil)
        t.eq(t.raises(function() flat:getSubcommand(true) end).message,
            "Missing required subcommand")
        t.eq(t.raises(function() flat:getSubcommandGroup(true) end).message,
            "Missing required subcommand group")
    end)

    t.cases("number conversion", {
        { name = "integer text", value = "12", want = 12 },
        { name = "non-numeric", value = "twelve", want = nil },
        { name = "number", value = 3.5, want = 3.5 },
    }, function(case)
        local n = discord.Interaction.wrap(client, { id = "1", type = 2, token = "t",
            data = { name = "x", options = { { name = "n", type = 4, value = case.value } } } })
        t.eq(n:getInteger("n"), case.want)
        if case.want == 12 then
            t.integer(n:getInteger("n"), 12)
        end
        t.eq(n:getInteger("missing"), nil)
    end)

    t.it("the focused option of an autocomplete", function()
        local auto = discord.Interaction.wrap(client, kit.fixture("interaction_autocomplete"))
        t.eq(auto:getFocused(), "ra")
        t.eq(auto:getFocused(true).name, "name")
        t.eq(auto.options:getFocused(), "ra")
        t.eq(i:getFocused(), "")
        t.eq(i:getFocused(true), nil)
    end)

    t.it("the first resolved message", function()
        local menu = discord.Interaction.wrap(client, menus().message_command)
        t.eq(menu.options:getMessage().id, "400000000000000009")
        t.eq(i.options:getMessage(), nil)
    end)
end)

t.describe("modal submits", function()
    local client = ready()
    local i = emitted(client, kit.fixture("interaction_modal"))

    t.it("every field of the submitted components", function()
        t.eq(i.customId, "bug_report")
        t.eq(i:getTextInputValue("title"), "Crash on start")
        t.eq(i:getField("details"), "It crashes.")
        t.eq(i.fields:getCheckbox("agree"), true)
        t.eq(i.fields:getCheckbox("title"), false)
        t.eq(i.fields:getRadioGroup("severity"), "high")
        t.eq(i.fields:getCheckboxGroup("platforms"), { "linux", "windows" })
        t.eq(i.fields:getCheckboxGroup("missing"), {})
        t.eq(i.fields:getStringSelectValues("area"), { "voice" })
        t.eq(i.fields:getStringSelectValues("title"), {})
        t.eq(i.fields:getComponent("severity").type, 21)
        t.eq(i.fields.fields:size(), 8)
        local order = {}
        for index, component in ipairs(i.fields.hoistedComponents) do
            order[index] = component.customId
        end
        t.eq(order, { "title", "agree", "severity", "platforms", "logs", "area", "assignee",
            "details" })
        t.eq(i.fields:toJSON().platforms, { "linux", "windows" })
        t.eq(i.fields:toJSON().agree, true)
    end)

    t.it("transformed components keep layout and resolve selections", function()
        local list = i.components
        t.eq(list[1], { type = 10, id = 1 })
        t.eq(list[2].type, 18)
        t.eq(list[2].component.customId, "title")
        t.eq(list[2].component.custom_id, "title")
        t.eq(list[9].components[1].value, "It crashes.")
        local upload = list[6].component
        t.eq(upload.attachments:size(), 2)
        t.eq(upload.attachments:get("610000000000000002").name, "screen.png")
        local assignee = list[8].component
        t.eq(assignee.users:get(NEWCOMER).username, "newcomer")
        t.eq(assignee.members:get(NEWCOMER).nickname, "Newbie")
        t.eq(assignee.members:get(NEWCOMER).guildId, GUILD)
        t.eq(assignee.roles:size(), 0)
    end)

    t.it("selected entries are the raw resolved ones, else { id }", function()
        local files = i.fields:getUploadedFiles("logs")
        t.eq({ files[1].filename, files[2].filename }, { "crash.log", "screen.png" })
        t.eq(files[1].url, "https://cdn.discordapp.com/ephemeral-attachments/1/610000000000000001/crash.log")
        t.eq(i.fields:getSelectedUsers("assignee")[1].username, "newcomer")
        t.eq(i.fields:getSelectedMembers("assignee")[1].nick, "Newbie")
        t.eq(i.fields:getSelectedRoles("assignee"), { { id = NEWCOMER } })
        t.eq(i.fields:getSelectedMentionables("assignee")[1].username, "newcomer")
    end)

    t.it("a missing required field raises; an optional one is nil", function()
        local err = t.raises(function() i:getTextInputValue("nope", true) end)
        t.eq({ err.name, err.message, err.path },
            { "ValidationError", "Missing modal field 'nope'", "ModalSubmitFields:get" })
        t.eq(i.fields:get("nope"), nil)
        t.raises(function() i.fields:getRadioGroup("nope", true) end, "Missing modal field 'nope'")
        local resolver = discord.ModalComponentResolver.new(i)
        t.eq(resolver:get("severity"), "high")
        t.eq(emitted(client, components().button):getTextInputValue("x"), nil)
    end)
end)

t.describe("responses", function()
    local function fresh(payload)
        local client, handle = ready()
        return discord.Interaction.wrap(client, payload or kit.fixture("interaction_slash")), handle,
            client
    end

    local CALLBACK = "/interactions/700000000000000001/aW50ZXJhY3Rpb24tdG9rZW4tc2xhc2g/callback"
    local WEBHOOK = "/webhooks/" .. APP .. "/aW50ZXJhY3Rpb24tdG9rZW4tc2xhc2g"

    t.cases("callback bodies", {
        { name = "reply ephemeral", call = function(i) i:reply({ content = "hi", ephemeral = true }) end,
            body = { type = 4, data = { content = "hi", flags = 64 } }, ephemeral = true,
            replied = true },
        { name = "reply with flags 4 and ephemeral",
            call = function(i) i:reply({ content = "hi", flags = 4, ephemeral = true }) end,
            body = { type = 4, data = { content = "hi", flags = 68 } }, ephemeral = true,
            replied = true },
        { name = "reply text", call = function(i) i:reply("pong") end,
            body = { type = 4, data = { content = "pong" } }, replied = true },
        { name = "reply with an embed builder", call = function(i)
            i:reply({ embeds = { discord.EmbedBuilder():setTitle("Pong") } })
        end, body = { type = 4, data = { embeds = { { title = "Pong" } } } }, replied = true },
        { name = "deferReply(true)", call = function(i) i:deferReply(true) end,
            body = { type = 5, data = { flags = 64 } }, ephemeral = true, deferred = true },
        { name = "deferReply()", call = function(i) i:deferReply() end,
            body = { type = 5, data = {} }, deferred = true, wire = '{"data":{},"type":5}' },
        { name = "deferReply table", call = function(i) i:deferReply({ ephemeral = true }) end,
            body = { type = 5, data = { flags = 64 } }, ephemeral = true, deferred = true },
        { name = "deferUpdate", call = function(i) i:deferUpdate() end, body = { type = 6 },
            deferred = true },
        { name = "update", call = function(i) i:update({ content = "new", components = {} }) end,
            body = { type = 7, data = { content = "new", components = {} } },
            wire = '{"data":{"components":[],"content":"new"},"type":7}' },
        { name = "showModal builder", call = function(i)
            i:showModal(discord.ModalBuilder():setCustomId("m"):setTitle("T"):addComponents(
                discord.LabelBuilder():setLabel("Name"):setTextInputComponent(function(input)
                    return input:setCustomId("name")
                end)))
        end, body = { type = 9, data = { custom_id = "m", title = "T", components = {
            { type = 18, label = "Name", component = { type = 4, style = 1, custom_id = "name" } },
        } } } },
        { name = "showModal plain table", call = function(i)
            i:showModal({ customId = "m", title = "T", components = {} })
        end, body = { type = 9, data = { custom_id = "m", title = "T", components = {} } } },
        { name = "respond with no choices", call = function(i) i:respondAutocomplete() end,
            body = { type = 8, data = { choices = {} } },
            wire = '{"data":{"choices":[]},"type":8}', responded = true },
        { name = "respond({})", call = function(i) i:respondAutocomplete({}) end,
            wire = '{"data":{"choices":[]},"type":8}', responded = true },
        { name = "respond with choices", call = function(i)
            i:respondAutocomplete({ { name = "Rabbit", value = "rabbit" } })
        end, body = { type = 8, data = { choices = { { name = "Rabbit", value = "rabbit" } } } },
            responded = true },
        { name = "launchActivity", call = function(i) i:launchActivity() end, body = { type = 12 },
            replied = true },
        { name = "sendPremiumRequired", call = function(i) i:sendPremiumRequired() end,
            body = { type = 10 }, replied = true },
    }, function(case)
        local i, handle, client = fresh()
        case.call(i)
        local call = handle:last_rest()
        t.eq({ call.method, call.path }, { "POST", CALLBACK })
        if case.body then
            t.eq(kit.wire(call), case.body)
        end
        if case.wire then
            t.eq(call.wire, case.wire)
        end
        t.eq(call.has_callback, false)
        t.eq(i.replied, case.replied == true)
        t.eq(i.deferred, case.deferred == true)
        t.eq(i.responded, case.responded == true)
        t.eq(i._ephemeral, case.ephemeral == true)
        t.eq(i:ephemeral(), case.ephemeral == true)
        t.same(i:reply("again"), client)
    end)

    t.it("files given to reply and update travel at the top level with descriptors in data", function()
        local i, handle = fresh()
        local file = discord.AttachmentBuilder.new("hello", "a.txt"):setDescription("greeting")
        i:reply({ content = "f", files = { file, { filename = "b.bin", data = "\0\1" } } })
        local call = handle:last_rest()
        t.eq(kit.wire(call), { type = 4, data = { content = "f", attachments = {
            { id = "0", filename = "a.txt", description = "greeting" },
            { id = "1", filename = "b.bin" } } } })
        t.eq(#call.files, 2)
        t.eq({ call.files[1].filename, call.files[1].data }, { "a.txt", "hello" })
        t.eq({ call.files[2].filename, call.files[2].data }, { "b.bin", "\0\1" })
        t.eq(call.body.data.files, nil)
        i:update({ files = { discord.AttachmentBuilder.new("x", "c.txt"):setSpoiler(true) } })
        call = handle:last_rest()
        t.eq(kit.wire(call), { type = 7, data = { attachments = {
            { id = "0", filename = "SPOILER_c.txt", flags = 8 } } } })
        t.eq(call.files[1].filename, "SPOILER_c.txt")
    end)

    t.cases("webhook requests", {
        { name = "followUp", call = function(i, cb) i:followUp({ content = "more", ephemeral = true }, cb) end,
            method = "POST", path = WEBHOOK, body = { content = "more", flags = 64 } },
        { name = "editReply", call = function(i, cb) i:editReply("edited", cb) end,
            method = "PATCH", path = WEBHOOK .. "/messages/@original", body = { content = "edited" } },
        { name = "deleteReply", call = function(i, cb) i:deleteReply(cb) end,
            method = "DELETE", path = WEBHOOK .. "/messages/@original" },
        { name = "fetchReply", call = function(i, cb) i:fetchReply(cb) end,
            method = "GET", path = WEBHOOK .. "/messages/@original" },
        { name = "editFollowUp", call = function(i, cb) i:editFollowUp("42", { content = "e" }, cb) end,
            method = "PATCH", path = WEBHOOK .. "/messages/42", body = { content = "e" } },
        { name = "deleteFollowUp", call = function(i, cb) i:deleteFollowUp("42", cb) end,
            method = "DELETE", path = WEBHOOK .. "/messages/42" },
        { name = "fetchFollowUp", call = function(i, cb) i:fetchFollowUp("42", cb) end,
            method = "GET", path = WEBHOOK .. "/messages/42" },
    }, function(case)
        local i, handle = fresh()
        case.call(i)
        local call = handle:last_rest()
        t.eq({ call.method, call.path }, { case.method, case.path })
        if case.body then
            t.eq(kit.wire(call), case.body)
        end
    end)

    t.it("follow-ups keep their files at the top level; the application id falls back", function()
        local payload = kit.fixture("interaction_slash")
        payload.application_id = nil
        local i, handle = fresh(payload)
        i:followUp({ content = "f", files = { discord.AttachmentBuilder.new("x", "a.txt") } })
        local call = handle:last_rest()
        t.eq(call.path, WEBHOOK)
        t.eq(kit.wire(call), { content = "f", attachments = { { id = "0", filename = "a.txt" } } })
        t.eq(call.files[1].filename, "a.txt")
        local response = i:fetchResponse()
        t.same(response.interaction, i)
        t.eq(response.id, i.id)
        response:edit("via response")
        t.eq(handle:last_rest().path, WEBHOOK .. "/messages/@original")
    end)

    t.async("fetchReply and editReply call back with a Message", function(ctx)
        local i, handle = fresh()
        handle:on_rest("GET", WEBHOOK .. "/messages/@original", { json = {
            id = "400000000000000020", channel_id = GENERAL, content = "the reply",
            author = { id = APP, username = "ravelin-bot", bot = true } } })
        i:fetchReply(ctx:wrap(function(err, message)
            t.eq(err, nil)
            t.eq(class_name(message), "Message")
            t.eq(message.content, "the reply")
            ctx:done()
        end))
    end)

    t.async("an expired interaction's error reaches the reply callback", function(ctx)
        local i, handle = fresh()
        handle:on_rest("POST", CALLBACK, { status = 404,
            json = { message = "Unknown interaction", code = 10062 } })
        i:reply("late", ctx:wrap(function(err, response)
            t.contains(err, "10062")
            t.contains(err, "Unknown interaction")
            t.eq(response, nil)
            t.eq(handle:last_rest().has_callback, true)
            ctx:done()
        end))
    end)

    t.async("a successful callback gets the response", function(ctx)
        local i, handle = fresh()
        handle:on_rest("POST", CALLBACK, { status = 204, body = "" })
        i:deferReply(ctx:wrap(function(err, response)
            t.eq(err, nil)
            t.eq(response.status, 204)
            t.eq(kit.wire(handle:last_rest()), { type = 5, data = {} })
            ctx:done()
        end))
    end)
end)

t.describe("InteractionResponse", function()
    t.it("fields and times come from the message, else the interaction", function()
        local client = ready()
        local i = discord.Interaction.wrap(client, kit.fixture("interaction_slash"))
        local bare = i:fetchResponse()
        t.eq({ bare.id, bare.message }, { i.id, nil })
        t.same(bare.client, client)
        t.eq(bare:createdTimestamp(), i:createdTimestamp())
        local withMessage = discord.InteractionResponse.new(i, { id = "400000000000000020" })
        t.eq(withMessage.id, "400000000000000020")
        t.eq(withMessage:createdTimestamp(), (400000000000000020 >> 22) + 1420070400000)
        t.eq(withMessage:createdAt(), discord.Snowflake.new("400000000000000020"):createdAt())
    end)

    t.async("awaitMessageComponent collects one component interaction of the channel", function(ctx)
        local client = ready()
        local i = discord.Interaction.wrap(client, kit.fixture("interaction_slash"))
        i:fetchResponse():awaitMessageComponent({ time = 2000 }, ctx:wrap(function(err, collected)
            t.eq(err, nil)
            t.eq(collected:size(), 1)
            t.eq(collected:first().customId, "vote_no")
            ctx:done()
        end))
        local elsewhere = components().button
        elsewhere.id = "710000000000000099"
        elsewhere.channel_id = "500000000000000002"
        kit.dispatch(client, "interactionCreate", elsewhere)
        kit.dispatch(client, "interactionCreate", components().button)
    end)
end)

t.describe("awaitModalSubmit", function()
    local function modal_from(userId, username)
        local payload = kit.fixture("interaction_modal")
        payload.id = tostring(720000000000000001 + math.random(1, 1000000))
        payload.member.user = { id = userId, username = username, discriminator = "0" }
        return payload
    end

    t.it("needs a callback", function()
        local client = ready()
        local i = discord.Interaction.wrap(client, components().button)
        t.raises(function() i:awaitModalSubmit({ time = 10 }) end,
            "Interaction:awaitModalSubmit expects a callback")
    end)

    t.async("with no submit in time it calls back once with the timeout error", function(ctx)
        local client = ready()
        local i = discord.Interaction.wrap(client, components().button)
        local calls = {}
        i:awaitModalSubmit({ time = 50 }, function(err, value)
            calls[#calls + 1] = { err = err, value = value }
        end)
        ctx:after(200, function()
            t.eq(#calls, 1)
            t.eq(calls[1].value, nil)
            t.eq(calls[1].err.name, "RuntimeError")
            t.eq(calls[1].err.message, "Timed out waiting for a modal submit")
            t.eq(calls[1].err.path, "Interaction:awaitModalSubmit")
            ctx:done()
        end)
    end)

    t.async("another user's submit is ignored, then the user's own is taken", function(ctx)
        local client = ready()
        local i = discord.Interaction.wrap(client, components().button)
        local seen = {}
        i:awaitModalSubmit({ time = 2000, filter = function(submit)
            seen[#seen + 1] = submit.user.id
            return true
        end }, ctx:wrap(function(err, submit)
            t.eq(err, nil)
            t.eq(submit.user.id, OWNER)
            t.eq(class_name(submit), "ModalSubmitInteraction")
            t.eq(seen, { OWNER })
            ctx:done()
        end))
        kit.dispatch(client, "interactionCreate", components().button)
        kit.dispatch(client, "interactionCreate", modal_from(NEWCOMER, "newcomer"))
        kit.dispatch(client, "interactionCreate", modal_from(OWNER, "owner"))
    end)

    t.async("a given filter applies on top of the user check", function(ctx)
        local client = ready()
        local i = discord.Interaction.wrap(client, components().button)
        i:awaitModalSubmit({ time = 100, filter = function() return false end },
            ctx:wrap(function(err, submit)
                t.eq(submit, nil)
                t.eq(err.message, "Timed out waiting for a modal submit")
                ctx:done()
            end))
        kit.dispatch(client, "interactionCreate", modal_from(OWNER, "owner"))
    end)
end)

t.run()
