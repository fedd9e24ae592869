local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local util = require("discord.util")
local enums = require("discord.enums")
local Collection = require("discord.collection")
local bitfield = require("discord.bitfield")
local json = t.json()

-- The ISO time text for each second in [from, to]; a time computed in between must be one of them.
local function iso_between(from, to)
    local accepted = {}
    for s = from, to do
        accepted[os.date("!%Y-%m-%dT%H:%M:%S+00:00", s)] = true
    end
    return accepted
end

t.describe("util.class", function()
    t.it("makes callable classes whose instances use the class as metatable", function()
        local Point = util.class("Point")
        function Point.new(x)
            return setmetatable({ x = x }, Point)
        end
        function Point:double()
            return self.x * 2
        end
        local p = Point(4)
        t.same(getmetatable(p), Point)
        t.eq(p:double(), 8)
        t.eq(Point.new(1):double(), 2)
        t.eq(tostring(Point), "Point")
        t.eq(tostring(p), "Point")
        t.eq(Point.__name, "Point")
    end)

    t.it("looks up missing members in a base class", function()
        local Base = util.class("Base")
        function Base:hello() return "base" end
        local Child = util.class("Child", Base)
        t.eq(Child.hello(nil), "base")
        local Sub = util.subclass(Base, "Sub")
        t.eq(setmetatable({}, Sub):hello(), "base")
    end)
end)

t.describe("resolveColor", function()
    t.cases("inputs", {
        { name = "three hex digits with #", input = "#fff", want = 16777215 },
        { name = "six hex digits with #", input = "#5865F2", want = 0x5865F2 },
        { name = "six hex letters without #", input = "ABCDEF", want = 0xABCDEF },
        { name = "rgb array", input = { 1, 2, 3 }, want = 66051 },
        { name = "colour name", input = "Gold", want = enums.Colors.Gold },
        { name = "unknown word", input = "banana", want = 0 },
        { name = "six decimal digits are read as hex", input = "123456", want = 0x123456 },
        { name = "other digit counts are decimal", input = "1234", want = 1234 },
        { name = "three decimal digits are decimal", input = "255", want = 255 },
        { name = "number", input = 42, want = 42 },
        { name = "nil", input = nil, want = 0 },
        { name = "table with color", input = { color = 7 }, want = 7 },
        { name = "bit-field-like table", input = { bitfield = 9 }, want = 9 },
        { name = "boolean", input = true, want = 0 },
    }, function(case)
        t.eq(util.resolveColor(case.input), case.want)
    end)

    t.cases("parse_hex", {
        { input = "#abc", want = 0xAABBCC },
        { input = "abcdef", want = 0xABCDEF },
        { input = "#abcd", want = nil },
        { input = "xyz", want = nil },
        { input = 12, want = nil },
    }, function(case)
        t.eq(util.parse_hex(case.input), case.want)
    end)

    t.it("encodes role colours, keeping JSON null where the API clears a colour", function()
        t.eq(util.resolveRoleColors({ primaryColor = "#fff", secondary_color = util.null }), {
            primary_color = 16777215, secondary_color = util.null,
        })
        local encoded = util.encodeRoleOptions({ name = "r", color = "Red" })
        t.eq(encoded.color, nil)
        t.eq(encoded.colors.primary_color, enums.Colors.Red)
        t.same(encoded.colors.secondary_color, util.null)
        t.eq(json.decode(json.encode(encoded)), { name = "r", colors = { primary_color = enums.Colors.Red } })
    end)
end)

t.describe("timeouts", function()
    t.cases("parse_duration_ms", {
        { input = "10", want = 10000 },
        { input = "10m", want = 600000 },
        { input = "2h", want = 7200000 },
        { input = "1w", want = 604800000 },
        { input = 1500, want = 1500 },
        { input = "10x", want = nil },
        { input = "soon", want = nil },
    }, function(case)
        t.eq(util.parse_duration_ms(case.input), case.want)
    end)

    t.cases("timeout_until", {
        { name = "ten minutes", input = "10m", seconds = 600 },
        { name = "thirty days is cut to 28 days", input = "30d", seconds = 28 * 86400 },
        { name = "29 days in milliseconds is cut too", input = 29 * 86400 * 1000, seconds = 28 * 86400 },
        { name = "exactly 28 days", input = "28d", seconds = 28 * 86400 },
    }, function(case)
        local before = os.time()
        local result = util.timeout_until(case.input)
        local after = os.time()
        t.truthy(iso_between(before + case.seconds, after + case.seconds)[result],
            "got " .. tostring(result))
    end)

    t.it("0 clears the timeout with JSON null; ISO text passes; nonsense gives nil", function()
        t.same(util.timeout_until(0), util.null)
        t.same(util.timeout_until(nil), util.null)
        t.eq(util.timeout_until("2030-01-01T00:00:00Z"), "2030-01-01T00:00:00Z")
        t.eq(util.timeout_until("soon"), nil)
        t.eq(json.encode({ communication_disabled_until = util.timeout_until(0) }),
            '{"communication_disabled_until":null}')
    end)
end)

t.describe("JSON arrays", function()
    t.it("util.array({}) and util.emptyArray encode as []", function()
        t.eq(json.encode(util.array({})), "[]")
        t.eq(json.encode(util.array()), "[]")
        t.eq(json.encode(util.emptyArray), "[]")
        t.eq(json.encode({ list = util.emptyArray }), '{"list":[]}')
        t.eq(json.encode({}), "{}", "a plain empty table stays an object")
    end)

    t.it("emptyArray cannot be filled by accident", function()
        t.raises(function() util.emptyArray[1] = "x" end, "read-only")
        t.eq(#util.emptyArray, 0)
        t.raises(function() util.null.x = 1 end, "read-only")
    end)

    t.it("array keeps items and does not replace a foreign metatable", function()
        local list = util.array({ 1, 2 })
        t.eq(json.encode(list), "[1,2]")
        local object = setmetatable({ 5 }, { __index = {} })
        local copied = util.array(object)
        t.ne(copied, nil)
        t.truthy(copied ~= object, "copied instead of changed")
        t.eq(json.encode(copied), "[5]")
    end)

    t.it("encode_list keeps an empty list a list and runs builders", function()
        local builder = { toJSON = function() return { title = "x" } end }
        t.eq(json.encode(util.encode_list({})), "[]")
        t.eq(json.encode(util.encode_list({ builder })), '[{"title":"x"}]')
        t.same(util.encode_list(util.null), util.null)
        t.eq(util.encode_list("text"), "text")
    end)
end)

t.describe("encode_message", function()
    t.it("turns a string into content", function()
        t.eq(util.encode_message("hi"), { content = "hi" })
    end)

    t.it("does not change the caller's options", function()
        local options = { content = "x", allowedMentions = { parse = {} }, embeds = {} }
        util.encode_message(options)
        t.eq(options.allowedMentions, { parse = {} })
        t.eq(options.allowed_mentions, nil)
    end)

    t.cases("renames camelCase options to the API's names", {
        { name = "allowedMentions with an empty parse list",
          input = { content = "hi", allowedMentions = { parse = {} } },
          wire = { content = "hi", allowed_mentions = { parse = {} } },
          text = '"allowed_mentions":{"parse":[]}' },
        { name = "allowedMentions with users, roles and repliedUser",
          input = { allowedMentions = { users = { "1", { id = "2" } }, roles = {}, repliedUser = false } },
          wire = { allowed_mentions = { users = { "1", "2" }, roles = {}, replied_user = false } },
          text = '"roles":[]' },
        { name = "snake_case allowed_mentions is kept and normalised",
          input = { allowed_mentions = { parse = { "users" }, replied_user = true } },
          wire = { allowed_mentions = { parse = { "users" }, replied_user = true } } },
        { name = "messageReference",
          input = { messageReference = { messageId = "5", channelId = "6", guildId = "7", failIfNotExists = false } },
          wire = { message_reference = { message_id = "5", channel_id = "6", guild_id = "7",
                                         fail_if_not_exists = false } } },
        { name = "messageReference as an id, with failIfNotExists beside it",
          input = { messageReference = "5", failIfNotExists = false },
          wire = { message_reference = { message_id = "5", fail_if_not_exists = false } } },
        { name = "messageReference as a message object does not take its message type",
          input = { messageReference = { id = "5", channelId = "6", guildId = "7", type = 19 } },
          wire = { message_reference = { message_id = "5", channel_id = "6", guild_id = "7" } } },
        { name = "forward reference keeps its type",
          input = { messageReference = { messageId = "5", channelId = "6", type = 1 } },
          wire = { message_reference = { message_id = "5", channel_id = "6", type = 1 } } },
        { name = "message_reference in API form stays",
          input = { message_reference = { message_id = "5" } },
          wire = { message_reference = { message_id = "5" } } },
        { name = "reply option",
          input = { reply = { messageReference = { id = "9", channelId = "8" }, failIfNotExists = true } },
          wire = { message_reference = { message_id = "9", channel_id = "8", fail_if_not_exists = true } } },
        { name = "stickers",
          input = { stickers = { "11", { id = "12" } } },
          wire = { sticker_ids = { "11", "12" } } },
        { name = "enforceNonce and avatarURL",
          input = { nonce = "n", enforceNonce = true, avatarURL = "https://x/a.png" },
          wire = { nonce = "n", enforce_nonce = true, avatar_url = "https://x/a.png" } },
        { name = "empty embeds and components stay lists",
          input = { content = "x", embeds = {}, components = {} },
          wire = { content = "x", embeds = {}, components = {} },
          text = '"components":[]' },
    }, function(case)
        local body = util.encode_message(case.input)
        local text = json.encode(body)
        t.eq(json.decode(text), case.wire, text)
        if case.text then
            t.contains(text, case.text)
        end
        t.falsy(text:find("[a-z][A-Z]"), "no camelCase key left in " .. text)
    end)

    t.it("makes a voice message from a file with a duration and a waveform", function()
        local body = util.encode_message({
            files = { { name = "voice.ogg", data = "OggS", duration = 2.5, waveform = "AAAA" } },
        })
        t.eq(#body.attachments, 1)
        t.eq(body.attachments[1], {
            id = "0", filename = "voice.ogg", duration_secs = 2.5, waveform = "AAAA",
        })
        t.eq(body.flags & enums.MessageFlags.IsVoiceMessage, enums.MessageFlags.IsVoiceMessage)
        t.eq(body.files[1].data, "OggS", "files stay for the multipart upload")
    end)

    t.it("numbers attachments, keeps existing ones and marks spoilers", function()
        local body = util.encode_message({
            attachments = { { id = "77" } },
            flags = bitfield.MessageFlagsBitField(enums.MessageFlags.SuppressEmbeds),
            files = { { filename = "a.png", data = "x" }, "not a table",
                      { name = "b.png", data = "y", spoiler = true, description = "d" } },
        })
        t.eq(body.flags, enums.MessageFlags.SuppressEmbeds, "no voice flag for plain files")
        t.eq(body.attachments, {
            { id = "77" },
            { id = "0", filename = "a.png" },
            { id = "1", filename = "b.png", description = "d", flags = enums.AttachmentFlags.IsSpoiler },
        })
    end)

    t.it("encodes polls and shared client themes", function()
        local body = util.encode_message({
            poll = { question = "Q?", answers = { "A", { text = "B", emoji = "123" } }, allowMultiselect = true },
            sharedClientTheme = { colors = { "ff0000" }, gradientAngle = 45, baseMix = 10 },
        })
        t.eq(body.poll, {
            question = { text = "Q?" },
            answers = { { poll_media = { text = "A" } }, { poll_media = { text = "B", emoji = { id = "123" } } } },
            allow_multiselect = true,
        })
        t.eq(body.shared_client_theme, { colors = { "ff0000" }, gradient_angle = 45, base_mix = 10 })
        t.eq(body.sharedClientTheme, nil)
        t.eq(json.encode({ answers = util.encode_poll({ question = "q", answers = {} }).answers }),
            '{"answers":[]}')
    end)

    t.it("leaves flags out when none were given", function()
        t.eq(util.encode_message({ content = "x" }).flags, nil)
    end)
end)

t.describe("text helpers", function()
    t.cases("toSnakeCase", {
        { input = "rateLimitPerUser", want = "rate_limit_per_user" },
        { input = "guildId", want = "guild_id" },
        { input = "GuildId", want = "guild_id" },
        { input = "two words", want = "two_words" },
    }, function(case)
        t.eq(util.toSnakeCase(case.input), case.want)
    end)

    t.cases("parseEmoji", {
        { input = "<a:dance:123>", want = { animated = true, name = "dance", id = "123" } },
        { input = "<:ok_hand:456>", want = { animated = false, name = "ok_hand", id = "456" } },
        { input = "🙂", want = { animated = false, name = "🙂" } },
        { input = { id = "1", name = "x" }, want = { id = "1", name = "x", animated = false } },
    }, function(case)
        t.eq(util.parseEmoji(case.input), case.want)
    end)

    t.cases("resolveInviteCode and resolveGuildTemplateCode", {
        { fn = "resolveInviteCode", input = "https://discord.gg/abc-DEF", want = "abc-DEF" },
        { fn = "resolveInviteCode", input = "https://discord.com/invite/xyz", want = "xyz" },
        { fn = "resolveInviteCode", input = "plainCode", want = "plainCode" },
        { fn = "resolveGuildTemplateCode", input = "https://discord.new/TmPl", want = "TmPl" },
        { fn = "resolveGuildTemplateCode", input = "https://discord.com/template/abc/", want = "abc" },
        { fn = "resolveInviteCode", input = 5, want = 5 },
    }, function(case)
        t.eq(util[case.fn](case.input), case.want)
    end)

    t.it("cleanContent replaces mentions, by name when the users are known", function()
        t.eq(util.cleanContent("hi <@1> <@!2> <@&3> <#4>"), "hi @1 @2 @3 #4")
        local users = Collection({ ["1"] = { username = "ana", globalName = "Ana" }, ["2"] = { username = "bo" } })
        t.eq(util.cleanContent("<@1> <@!2> <@9> <#4>", { mentions = { users = users } }),
            "@Ana @bo <@9> <#4>")
    end)

    t.it("cleanCodeBlockContent breaks code fences", function()
        t.eq(util.cleanCodeBlockContent("```lua```"), "`\u{200B}``lua`\u{200B}``")
    end)

    t.cases("parseWebhookURL", {
        { input = "https://discord.com/api/webhooks/123/tok_en-X", want = { id = "123", token = "tok_en-X" } },
        { input = "https://example.com/nothing", want = false },
    }, function(case)
        t.eq(util.parseWebhookURL(case.input), case.want)
    end)

    t.cases("permission_name", {
        { input = enums.PermissionFlagsBits.ManageMessages, want = "Manage Messages" },
        { input = enums.PermissionFlagsBits.SendPolls, want = "Send Polls" },
        { input = 1 << 47, want = "that permission" },
    }, function(case)
        t.eq(util.permission_name(case.input), case.want)
    end)

    t.it("join_args, basename and findName", function()
        t.eq(util.join_args({ "!say", "a", "b" }, 2), "a b")
        t.eq(util.join_args({ "!say" }, 2, "nothing"), "nothing")
        t.eq(util.basename("/tmp/dir\\file.png", ".png"), "file")
        t.eq(util.findName({ attachment = "/x/y.txt" }), "y.txt")
        t.eq(util.findName(42), "file")
    end)

    t.it("verifyString raises at the caller's level", function()
        t.eq(util.verifyString("x"), "x")
        t.raises(function() util.verifyString(5) end, "Expected a string")
        t.raises(function() util.verifyString("") end, "Expected a non-empty string")
        t.eq(util.verifyString("", nil, nil, true), "")
        t.raises(function() util.verifyString(nil, nil, "name is required") end, "name is required")
    end)
end)

t.describe("collections of structures", function()
    t.it("discordSort orders by position, then by id", function()
        local sorted = util.discordSort(Collection({
            a = { id = "3", rawPosition = 1 },
            b = { id = "1", position = 2 },
            c = { id = "2", rawPosition = 1 },
            d = { id = "9" },
        }))
        local ids = {}
        for i, v in ipairs(sorted) do
            ids[i] = v.id
        end
        t.eq(ids, { "9", "2", "3", "1" })
    end)

    t.cases("moveElementInArray", {
        { list = { "a", "b", "c" }, element = "a", index = 3, want_list = { "b", "c", "a" }, want = 3 },
        { list = { "a", "b", "c" }, element = "c", index = -1, offset = true, want_list = { "a", "c", "b" }, want = 2 },
        { list = { "a", "b" }, element = "a", index = 10, want_list = { "b", "a" }, want = 2 },
        { list = { "a" }, element = "z", index = 1, want_list = { "a" }, want = -1 },
    }, function(case)
        t.eq(util.moveElementInArray(case.list, case.element, case.index, case.offset), case.want)
        t.eq(case.list, case.want_list)
    end)

    t.it("count works for collections, arrays and anything else", function()
        t.eq(util.count(Collection({ a = 1, b = 2 })), 2)
        t.eq(util.count({ 1, 2, 3 }), 3)
        t.eq(util.count("x"), 0)
    end)

    t.it("message_ids_from_json takes each message's own id, once", function()
        local body = [[
            [ {"mentions":[{"id":"111","username":"x"}],"channel_id":"5","id":"900","content":"{\"id\":\"7\"}"},
              {"id":"901","channel_id":"5"},
              {"id":"901","channel_id":"5"},
              {"id":"902"} ]
        ]]
        t.eq(util.message_ids_from_json(body), { "900", "901" })
        t.eq(util.message_ids_from_json('{"id":"1","channel_id":"2"}'), {})
        t.eq(json.encode(util.message_ids_from_json("")), "[]")
    end)
end)

t.describe("REST helpers", function()
    t.it("with_wrapped wraps data, falls back to raw data and passes errors", function()
        local got = {}
        local cb = util.with_wrapped("client", function(client, data)
            if data.bad then error("boom") end
            return { wrapped = data.id, by = client }
        end, function(err, value, response)
            got[#got + 1] = { err, value, response }
        end)
        cb(nil, { id = "1" }, "r1")
        cb(nil, { bad = true }, "r2")
        cb("failure", nil, "r3")
        t.eq(got, {
            { nil, { wrapped = "1", by = "client" }, "r1" },
            { nil, { bad = true }, "r2" },
            { "failure", nil, "r3" },
        })
        t.eq(util.with_wrapped(nil, nil, nil), nil)
    end)

    t.it("request goes through fetch with a callback and _rest without", function()
        local calls = {}
        local client = {
            fetch = function(_, ...) calls[#calls + 1] = { "fetch", ... }; return "fetched" end,
            _rest = function(_, ...) calls[#calls + 1] = { "_rest", ... }; return "sent" end,
        }
        local cb = function() end
        t.eq(util.request(client, "GET", "/a", nil, cb), "fetched")
        t.eq(util.request(client, "POST", "/b", { x = 1 }), "sent")
        t.eq(calls, { { "fetch", "GET", "/a", {}, cb }, { "_rest", "POST", "/b", { x = 1 } } })
        t.raises(function() util.request(nil, "GET", "/") end, "util.request requires a client")
    end)

    t.it("is_json_null knows false, util.null and other null tables", function()
        t.eq(util.is_json_null(false), true)
        t.eq(util.is_json_null(util.null), true)
        t.eq(util.is_json_null({ __json_null = true }), true)
        t.eq(util.is_json_null({}), false)
        t.eq(util.is_json_null(nil), false)
    end)
end)

t.run()
