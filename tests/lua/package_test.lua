local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local discord = require("discord")
local util = require("discord.util")
local json = t.json()

t.describe("package", function()
    t.it("ravelin is the same table as discord", function()
        t.same(require("ravelin"), discord)
    end)

    t.it("use returns the named exports in order", function()
        local Collection, Events, null = discord.use("Collection", "Events", "null")
        t.same(Collection, require("discord.collection"))
        t.same(Events, discord.Events)
        t.same(null, util.null)
        t.eq(select("#", discord.use()), 0)
    end)

    t.it("use with an unknown name raises at the caller's level and returns nothing", function()
        local results
        local err = t.raises(function()
            results = table.pack(discord.use("Collection", "NoSuchExport"))
        end, "discord.use: unknown export 'NoSuchExport'")
        t.eq(results, nil)
        t.contains(tostring(err), "package_test.lua:", "position of the calling line")
    end)

    t.cases("exports of the base modules", {
        { name = "version", value = "1.2.4" },
        { name = "Collection" }, { name = "LimitedCollection" }, { name = "Snowflake" },
        { name = "SnowflakeUtil" }, { name = "BitField" }, { name = "PermissionsBitField" },
        { name = "IntentsBitField" }, { name = "ThreadMemberFlagsBitField" },
        { name = "errors" }, { name = "RavelinError" }, { name = "RateLimitError" },
        { name = "DiscordAPIErrorCodes" }, { name = "Formatters" }, { name = "userMention" },
        { name = "formatEmoji" }, { name = "TimestampStyles" }, { name = "HeadingLevel" },
        { name = "Faces" }, { name = "util" }, { name = "null" }, { name = "parseEmoji" },
        { name = "resolveColor" }, { name = "cleanCodeBlockContent" }, { name = "Constants" },
        { name = "SweeperKeys" }, { name = "ModuleVersion", value = "1.2.4" },
        { name = "MaxBulkDeletableMessageAge", value = 1209600000 }, { name = "Intents" },
        { name = "GatewayIntentBits" }, { name = "Colors" }, { name = "Events" },
        { name = "GuildFeature" }, { name = "Partials" }, { name = "CDN" }, { name = "cdn" },
        { name = "ApplicationCommandOptionAllowedChannelTypes" },
    }, function(case)
        t.ne(discord[case.name], nil, case.name)
        if case.value ~= nil then
            t.eq(discord[case.name], case.value)
        end
    end)

    t.it("exports all 90 enum tables", function()
        local count = 0
        for name, value in pairs(require("discord.enums")) do
            t.same(discord[name], value, name)
            count = count + 1
        end
        t.eq(count, 90)
        t.same(discord.GatewayIntentBits, discord.Intents)
    end)
end)

t.describe("enums", function()
    t.cases("event names", {
        { key = "MessageCreate", want = "messageCreate" },
        { key = "ClientReady", want = "ready" },
        { key = "MessageBulkDelete", want = "messageDeleteBulk" },
        { key = "GuildRoleUpdate", want = "roleUpdate" },
        { key = "WebhookUpdate", want = "webhooksUpdate" },
        { key = "WebSocketShardClose", want = "close" },
        { key = "WebSocketShardAllReady", want = "allReady" },
        { key = "VoiceChannelEffectSend", want = "voiceChannelEffectSend" },
    }, function(case)
        t.eq(discord.Events[case.key], case.want)
    end)

    t.it("has the documented table sizes", function()
        local function size(tbl)
            local n = 0
            for _ in pairs(tbl) do
                n = n + 1
            end
            return n
        end
        t.eq(size(discord.Events), 98)
        t.eq(size(discord.Colors), 30)
        t.eq(size(discord.AuditLogEvent), 54)
        t.eq(size(discord.GuildFeature), 39)
        t.eq(size(discord.ComponentType), 21)
        t.eq(size(discord.Partials), 20)
        t.eq(discord.GuildFeature.VanityURL, "VANITY_URL")
        t.eq(discord.GuildFeature.ApplicationCommandPermissionsV2, "APPLICATION_COMMAND_PERMISSIONS_V2")
        t.eq(discord.GuildFeature.MemberVerificationGateEnabled, "MEMBER_VERIFICATION_GATE_ENABLED")
        t.same(discord.GuildSystemChannelFlags, discord.SystemChannelFlags)
    end)
end)

t.describe("constants", function()
    t.it("sweeper keys are reachable by index and capitalised name", function()
        t.eq(discord.SweeperKeys[7], "guildMembers")
        t.eq(discord.SweeperKeys.GuildMembers, "guildMembers")
        t.eq(#discord.SweeperKeys, 16)
        t.eq(discord.TextBasedChannelTypes, { 0, 1, 3, 5, 10, 11, 12, 2, 13 })
        t.eq(discord.HolographicStyle.Primary, 11127295)
    end)
end)

t.describe("formatters", function()
    local F = discord.Formatters
    t.cases("output", {
        { got = F.userMention("1"), want = "<@1>" },
        { got = F.roleMention("2"), want = "<@&2>" },
        { got = F.chatInputApplicationCommandMention("cmd", "group", "sub", "9"), want = "</cmd group sub:9>" },
        { got = F.chatInputApplicationCommandMention("cmd", "sub", "9"), want = "</cmd sub:9>" },
        { got = F.chatInputApplicationCommandMention("cmd", "9"), want = "</cmd:9>" },
        { got = F.messageLink("5", "6"), want = "https://discord.com/channels/@me/5/6" },
        { got = F.messageLink("5", "6", "7"), want = "https://discord.com/channels/7/5/6" },
        { got = F.applicationDirectory("1", "2"), want = "https://discord.com/application-directory/1/store/2" },
        { got = F.heading("Title", 7), want = "### Title" },
        { got = F.heading("Title"), want = "# Title" },
        { got = F.time(1700000000123), want = "<t:1700000000>" },
        { got = F.time(1700000000, F.TimestampStyles.RelativeTime), want = "<t:1700000000:R>" },
        { got = F.time({ getTime = function() return 5000 end }), want = "<t:5>" },
        { got = F.codeBlock("lua", "x = 1"), want = "```lua\nx = 1\n```" },
        { got = F.codeBlock("plain"), want = "```\nplain\n```" },
        { got = F.formatEmoji("wave", "1", true), want = "<a:wave:1>" },
        { got = F.list({ "a", { "b", "c" }, "d" }), want = "- a\n  - b\n  - c\n- d" },
        { got = F.orderedList({ "a", { "b" }, "c" }, 3), want = "3. a\n  1. b\n4. c" },
        { got = F.escapeMarkdown("*a_b* `c` ~d~ |e| \\"), want = "\\*a\\_b\\* \\`c\\` \\~d\\~ \\|e\\| \\\\" },
        { got = F.escapeCodeBlock("```x```"), want = "``\\`x``\\`" },
        { got = F.escapeHeading("# a\n## b"), want = "\\# a\n\\## b" },
        { got = F.escapeBulletedList("- a\n  - b"), want = "\\- a\n  \\- b" },
        { got = F.escapeNumberedList("1. a"), want = "1\\. a" },
        { got = F.escapeMaskedLink("[x](y)"), want = "\\[x\\](y)" },
        { got = F.escapeBold("**x**"), want = "\\*\\*x\\*\\*" },
        { got = F.escapeSpoiler("||x||"), want = "\\|\\|x\\|\\|" },
        { got = F.subtext("s"), want = "-# s" },
        { got = F.hideLinkEmbed("https://x"), want = "<https://x>" },
        { got = discord.Faces.Shrug, want = "¯\\_(ツ)_/¯" },
    }, function(case)
        t.eq(case.got, case.want)
    end)
end)

t.describe("CDN", function()
    t.cases("paths", {
        { got = discord.cdn:avatar("1", "abc", { size = 64 }), want = "https://cdn.discordapp.com/avatars/1/abc.png?size=64" },
        { got = discord.cdn:emoji("5", { extension = "gif" }), want = "https://cdn.discordapp.com/emojis/5.gif" },
        { got = discord.cdn:defaultAvatar(), want = "https://cdn.discordapp.com/embed/avatars/0.png" },
        { got = discord.cdn:sticker("7", "json"), want = "https://cdn.discordapp.com/stickers/7.json" },
        { got = discord.cdn:stickerPackBanner("9", { ext = "webp", size = 1024 }),
          want = "https://cdn.discordapp.com/app-assets/710982414301790216/store/9.webp?size=1024" },
        { got = discord.cdn:soundboardSound("3"), want = "https://cdn.discordapp.com/soundboard-sounds/3" },
        { got = discord.cdn:guildMemberAvatar("1", "2", "h"), want = "https://cdn.discordapp.com/guilds/1/users/2/avatars/h.png" },
        { got = discord.CDN.new("http://127.0.0.1:9"):icon("1", "h"), want = "http://127.0.0.1:9/icons/1/h.png" },
    }, function(case)
        t.eq(case.got, case.want)
    end)
end)

t.describe("JSON null", function()
    t.it("discord.null encodes as null", function()
        t.eq(json.encode({ topic = discord.null }), '{"topic":null}')
    end)
end)

t.run()
