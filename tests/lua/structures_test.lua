-- Structures: how their payload is stored (fields read through the metatable, `raw` given back
-- whole), class choice, and the fields the client relies on.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local base = require("discord.structures.base")
local json = t.json()

local function member_payload()
    return {
        user = { id = "200000000000000002", username = "member", discriminator = "0",
                 global_name = "Mem", public_flags = 0, bot = false },
        roles = { "300000000000000001" }, nick = "Nick", joined_at = "2023-02-01T00:00:00+00:00",
        deaf = false, mute = false, flags = 0, pending = false, guild_id = "100000000000000001",
    }
end

t.describe("storage", function()
    t.it("wrap leaves the caller's table alone and gives the payload back as raw", function()
        local client = kit.client()
        local payload = member_payload()
        local before = json.encode(payload)
        local member = discord.Member.wrap(client, payload)
        t.eq(json.encode(payload), before)
        t.eq(json.encode(member.raw), before)
        t.eq(member.raw.roles, { "300000000000000001" })
        t.eq(member.raw.user.public_flags, 0, "dropped defaults come back")
        t.eq(member.user.bot, false)
        t.eq(member.user.publicFlags, 0)
        t.eq(member.user.discriminator, "0")
    end)

    t.it("reads camelCase fields through the metatable and keeps own names apart", function()
        local client = kit.client()
        local member = discord.Member.wrap(client, member_payload())
        t.eq(member.id, "200000000000000002")
        t.eq(member.nickname, "Nick")
        t.eq(member.joinedAt, "2023-02-01T00:00:00+00:00")
        t.eq(member:joinedTimestamp(), 1675209600000)
        t.eq(member.pending, false)
        t.eq(tostring(getmetatable(member.flags)), "GuildMemberFlagsBitField")
        t.eq(tostring(member.roles), "GuildMemberRoleManager(1)")
        t.same(member.roles, member.roles, "a manager is made once, on first use")
        t.eq(member(), member)
        t.same(member.client, client)
        t.eq(member.user.globalName, "Mem")
        t.eq(tostring(member), "Member(Nick)")
        t.eq(member.__name, "Member")
        t.eq(base.instanceOf(member, discord.Member), true)
        t.eq(base.classOf(member.user), discord.User)
    end)

    t.it("adopt takes a payload over; wrap of a non-table gives nil", function()
        local client = kit.client()
        local payload = member_payload()
        local member = base.adopt(discord.Member, client, payload)
        t.same(member, payload)
        t.eq(member.roles.cache:size(), 1)
        t.eq(discord.Member.wrap(client, "x"), nil)
        t.eq(discord.User.wrap(client, nil), nil)
        t.eq(discord.Channel.wrap(client, 5), nil)
    end)

    t.it("sameAs tells an unchanged payload from a changed one", function()
        local client = kit.client()
        local user = discord.User.wrap(client, member_payload().user)
        t.eq(base.sameAs(user, member_payload().user), true)
        local changed = member_payload().user
        changed.username = "other"
        t.eq(base.sameAs(user, changed), false)
        local fewer = member_payload().user
        fewer.global_name = nil
        t.eq(base.sameAs(user, fewer), false)
    end)

    t.it("structures of several clients keep their own client", function()
        local a, b = kit.client(), kit.client()
        local ua = discord.User.wrap(a, { id = "1", username = "x" })
        local ub = discord.User.wrap(b, { id = "1", username = "x" })
        t.same(ua.client, a)
        t.same(ub.client, b)
    end)
end)

t.describe("classes", function()
    t.cases("channel class by type", {
        { type = 0, class = "TextChannel" }, { type = 5, class = "NewsChannel" },
        { type = 1, class = "DMChannel" }, { type = 4, class = "CategoryChannel" },
        { type = 11, class = "ThreadChannel" }, { type = 13, class = "StageChannel" },
        { type = 16, class = "MediaChannel" }, { type = 99, class = "Channel" },
    }, function(case)
        local channel = discord.Channel.wrap(kit.client(), { id = "1", type = case.type })
        t.eq(base.classOf(channel).__name, case.class)
        t.eq(base.instanceOf(channel, discord.Channel), true)
    end)

    t.it("a DM's recipient is the user who is not the bot", function()
        local client = kit.client()
        kit.ready(client)
        local dm = discord.Channel.wrap(client, { id = "1", type = 1, last_message_id = "2",
            recipients = { { id = "900000000000000001", username = "bot" },
                           { id = "5", username = "friend" } } })
        t.eq(dm.recipient.username, "friend")
        t.eq(dm.recipientId, "5")
        t.eq(dm:partial(), false)
        t.eq(dm:isDMBased(), true)
    end)

    t.it("thread fields the sweepers read", function()
        local thread = discord.Channel.wrap(kit.client(), { id = "1", type = 11,
            thread_metadata = { archived = true, archive_timestamp = "2024-01-01T00:00:00.500+02:00",
                                auto_archive_duration = 60 } })
        t.eq(thread.archived, true)
        t.eq(thread.archiveTimestamp, 1704060000500)
        t.eq(thread.autoArchiveDuration, 60)
        t.eq(thread:isThread(), true)
    end)

    t.cases("a message is partial without content and author", {
        { name = "neither", payload = { id = "1" }, partial = true },
        { name = "author and empty content", payload = { id = "1", content = "",
            author = { id = "2", username = "a" } }, partial = false },
    }, function(case)
        t.eq(discord.Message.wrap(kit.client(), case.payload).partial, case.partial)
    end)

    t.it("a message's string form cuts long content", function()
        local message = discord.Message.wrap(kit.client(), { id = "1", content = string.rep("a", 50),
            author = { id = "2" } })
        t.eq(tostring(message), "Message(" .. string.rep("a", 37) .. "...)")
        t.eq(message.type, 0)
        t.eq(message.system, false)
        t.eq(discord.Message.wrap(kit.client(), { id = "1", type = 7 }):pinnable(), false)
    end)

    t.it("users and roles", function()
        local client = kit.client()
        local user = discord.User.wrap(client, { id = "123456789012345678", username = "old",
            discriminator = "1234", accent_color = 255 })
        t.eq(user:tag(), "old#1234")
        t.eq(user:hexAccentColor(), "#0000FF")
        t.eq(user.partial, false)
        t.eq(discord.User.wrap(client, { id = "5" }).partial, true)
        t.eq(user:defaultAvatarURL(), "https://cdn.discordapp.com/embed/avatars/4.png")
        local role = discord.Role.wrap(client, { id = "1", name = "r", permissions = "8",
            color = 3447003, position = 2 })
        t.eq(role.permissions.bitfield, 8)
        t.eq(role:hexColor(), "#3498DB")
        t.eq(role.colors, { primaryColor = 3447003 })
        t.eq(role.rawPosition, 2)
        t.eq(role.raw.permissions, "8")
    end)
end)

t.run()
