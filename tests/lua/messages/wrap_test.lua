-- Messages made from gateway payloads (tests/lua/fixtures/messages.json): the fields a bot reads,
-- the channel every message gets, mentions, attachments, polls, stickers, components and
-- forwarded snapshots.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()

local G = "110000000000000001"
local GENERAL, STAFF = "130000000000000001", "130000000000000006"
local OWNER, ADMIN, MOD, MUTED = "120000000000000001", "120000000000000002", "120000000000000003",
    "120000000000000004"
local ROLE_MUTED = "140000000000000003"

local function setup()
    local client = kit.client()
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    return client
end

local function payload(name)
    return kit.fixture("messages")[name]
end

-- The message the client emits for a MESSAGE_CREATE of the named fixture.
local function created(client, name)
    local log = kit.record(client, { "messageCreate" })
    kit.dispatch(client, "messageCreate", payload(name))
    return log[#log].args[1]
end

t.describe("golden fields", function()
    t.it("a guild reply with a member, mentions and its referenced message", function()
        local client = setup()
        local m = created(client, "guild_reply")
        t.eq({
            id = m.id, content = m.content, channelId = m.channelId, guildId = m.guildId,
            author = m.author.username, member = m.member.id, memberGuild = m.member.guildId,
            timestamp = m.timestamp, edited = m.editedTimestamp, editedAt = m:editedAt(),
            tts = m.tts, everyone = m.mentionEveryone, pinned = m.pinned, type = m.type,
            flags = m.flags, nonce = m.nonce, partial = m.partial, system = m.system,
            reference = m.reference.message_id, referenced = m.referencedMessage.content,
            referencedAuthor = m.referencedMessage.author.id, url = m:url(),
            inGuild = m:inGuild(), guild = m.guild.id, created = m:createdTimestamp(),
        }, {
            id = "710000000000000010", content = payload("guild_reply").content,
            channelId = GENERAL, guildId = G, author = "mod", member = MOD, memberGuild = G,
            timestamp = "2024-05-01T12:30:00.000000+00:00",
            edited = "2024-05-01T12:31:00.000000+00:00",
            editedAt = "2024-05-01T12:31:00.000000+00:00", tts = false, everyone = true,
            pinned = true, type = 19, flags = 0, nonce = "5555", partial = false, system = false,
            reference = "710000000000000001", referenced = "welcome", referencedAuthor = OWNER,
            url = "https://discord.com/channels/" .. G .. "/" .. GENERAL .. "/710000000000000010",
            inGuild = true, guild = G,
            created = (710000000000000010 >> 22) + 1420070400000,
        })
        t.same(m.channel, client.channels:get(GENERAL))
        t.same(m.channel.messages:get(m.id), m, "cached in its channel")
        t.eq(m:toJSON(), { id = m.id, content = m.content, channel_id = GENERAL, guild_id = G,
            pinned = true, tts = false, type = 19, flags = 0 })
        t.eq(m:toString(), m.content)
        t.eq(m:valueOf(), m.id)
        t.eq(m.raw.referenced_message.content, "welcome", "raw is the payload again")
    end)

    t.it("mentions: payload users and members, roles, channels, then the content scan", function()
        local client = setup()
        local mentions = created(client, "guild_reply").mentions
        t.eq(mentions.everyone, true)
        local users = {}
        for id, user in pairs(mentions.users) do
            users[id] = user.username or "?"
        end
        t.eq(users, { [MUTED] = "muted", [OWNER] = "owner", ["120000000000000099"] = "?" })
        t.eq(mentions.members:get(MUTED).nickname, "Quiet")
        t.eq(mentions.members:get(MUTED).guildId, G)
        t.same(mentions.roles:get(ROLE_MUTED), client.guilds:get(G).roles:get(ROLE_MUTED))
        t.eq(mentions.crosspostedChannels:get("130000000000000077").name, "crossposted")
        t.same(mentions.channels:get(STAFF), client.channels:get(STAFF), "found by the content scan")
        t.eq(mentions.parsedUsers:size(), 2)
        t.eq(mentions.repliedUser.id, OWNER)
        t.eq({ mentions:has(MUTED), mentions:has(ROLE_MUTED), mentions:has(STAFF),
            mentions:has("120000000000000099"), mentions:has(ADMIN) },
            { true, true, true, true, false })
        t.eq(tostring(mentions), "MessageMentions(users=3)")
    end)

    -- content -> the ids the scan finds: users (parsed), roles, channels
    t.cases("the content scan", {
        { name = "marks side by side", content = "<@1><@&2><#3><@!4>",
          users = { "1", "4" }, roles = { "2" }, channels = { "3" } },
        { name = "broken marks and a lone < at the end", content = "<@x> <@&> <# 5> <@!> 1 < <",
          users = {}, roles = {}, channels = {} },
        { name = "a mark after a long text", content = string.rep("x<", 2000) .. "<@77> <#88>",
          users = { "77" }, roles = {}, channels = { "88" } },
        { name = "nested opening marks", content = "<<@5>> <<#6> <@<@&7>",
          users = { "5" }, roles = { "7" }, channels = { "6" } },
        { name = "no marks", content = "plain words @everyone", users = {}, roles = {},
          channels = {} },
    }, function(case)
        local client = setup()
        local mentions = discord.MessageMentions.wrap(client, { content = case.content,
            mentions = {}, guild_id = G })
        local function ids(collection)
            local out = {}
            for id in pairs(collection) do
                out[#out + 1] = id
            end
            table.sort(out)
            return out
        end
        t.eq(ids(mentions.parsedUsers), case.users)
        t.eq(ids(mentions.users), case.users)
        t.eq(ids(mentions.roles), case.roles)
        t.eq(ids(mentions.channels), case.channels)
        t.eq(mentions.members:size(), 0, "a collection nothing filled is there, empty")
        t.eq(mentions.crosspostedChannels:size(), 0)
    end)

    t.it("attachments: spoiler by flag or by name, voice message fields, kinds", function()
        local client = setup()
        local m = created(client, "attachments")
        local plan = m.attachments:get("810000000000000001")
        local clip = m.attachments:get("810000000000000002")
        local voice = m.attachments:get("810000000000000003")
        t.eq({ plan.name, plan.title, plan.description, plan.contentType, plan.size, plan.width,
            plan.height, plan.proxyURL, plan.spoiler, plan:isImage(), plan:isVideo(),
            plan.flags.bitfield },
            { "plan.png", "The plan", "a plan", "image/png", 2048, 200, 100,
              "https://media.discordapp.net/attachments/1/2/plan.png", true, true, false, 8 })
        t.eq({ clip.spoiler, clip:isSpoiler(), clip.ephemeral, clip:isVideo() },
            { true, true, true, true })
        t.eq({ voice.duration, voice.waveform, voice.spoiler, voice.ephemeral },
            { 3.5, "AAAAAAAAAA==", false, false })
        t.eq(voice:toJSON().flags, 0)
        t.eq(tostring(voice), "Attachment(voice-message.ogg)")
        t.eq(m.flags & discord.MessageFlags.IsVoiceMessage, discord.MessageFlags.IsVoiceMessage)
        t.eq(m.partial, false, "empty content with an author is not partial")
    end)

    t.it("components as received, found by custom id through nested rows", function()
        local client = setup()
        local m = created(client, "components")
        t.eq(#m.components, 2)
        t.eq(m:resolveComponent("vote_no").label, "No")
        t.eq(m:resolveComponent("flavour").placeholder, "Flavour")
        t.eq(m:resolveComponent("missing"), nil)
        t.eq(m:editable(), true, "the bot's own message")
        t.eq(created(client, "guild_reply"):editable(), false)
    end)

    t.it("a poll: counts from the results, 0 for an answer without votes, times in UTC", function()
        local client = setup()
        local poll = created(client, "poll").poll
        t.eq({ poll.question.text, poll.allowMultiselect, poll.layoutType, poll.resultsFinalized,
            poll.expiresAt, poll.expiresTimestamp, poll.channelId, poll.messageId, poll.partial },
            { "Cats or dogs?", false, 1, false, "2024-05-04T00:00:00.000000+00:00",
              1714780800000, GENERAL, "710000000000000060", false })
        local counts = {}
        for _, answer in ipairs(poll.answers) do
            counts[#counts + 1] = { answer.id, answer.text, answer.voteCount }
        end
        t.eq(counts, { { 1, "Cats", 7 }, { 2, "Dogs", 3 }, { 3, "Fish", 0 } })
        t.eq(poll.answers[1].emoji.name, "🐱")
        t.same(poll:channel(), client.channels:get(GENERAL))
        local bare = created(client, "poll_without_results").poll
        t.eq(bare.answers[1].voteCount, 0, "no results: 0")
        t.eq(bare.allowMultiselect, true)
    end)

    t.it("sticker items and a forward's snapshots keyed by id, else by position", function()
        local client = setup()
        local stickers = created(client, "stickers").stickers
        t.eq(stickers:get("749054660769218631"):imageURL(),
            "https://cdn.discordapp.com/stickers/749054660769218631.json")
        t.eq(stickers:get("160000000000000001").url(stickers:get("160000000000000001")),
            "https://cdn.discordapp.com/stickers/160000000000000001.gif")
        local forward = created(client, "forward")
        t.eq(forward.reference.type, 1)
        local snapshot = forward.messageSnapshots:get(1)
        t.eq({ snapshot.content, snapshot.channelId, snapshot.guildId, snapshot.partial },
            { "welcome", STAFF, G, false })
        t.eq(forward.messageSnapshots:size(), 1)
    end)
end)

t.describe("wrap", function()
    t.cases("partial by content and author", {
        { name = "no content, no author", data = { id = "1", channel_id = GENERAL }, want = true },
        { name = "author, empty content", data = { id = "1", channel_id = GENERAL, content = "",
            author = { id = MOD } }, want = false },
        { name = "content without author", data = { id = "1", channel_id = GENERAL,
            content = "x" }, want = false },
    }, function(case)
        local client = setup()
        t.eq(discord.Message.wrap(client, case.data).partial, case.want)
    end)

    t.it("wrap of a non-table gives nil", function()
        local client = setup()
        for _, value in ipairs({ "x", 1, true }) do
            t.eq(discord.Message.wrap(client, value), nil)
        end
        t.eq(discord.Message.wrap(client, nil), nil)
    end)

    t.it("a message in an uncached channel gets a stub channel put into client.channels", function()
        local client = setup()
        local m = created(client, "uncached_channel")
        t.same(client.channels:get("130000000000000099"), m.channel)
        t.eq(m.channel.guildId, G)
        t.same(m.channel.messages:get(m.id), m)
        local dm = created(client, "dm")
        t.same(client.channels:get("150000000000000001"), dm.channel)
        t.eq(dm.guild, nil)
        t.eq(dm:url(), "https://discord.com/channels/@me/150000000000000001/710000000000000020")
        t.eq(dm.channel.messages.__name, "MessageManager")
    end)

    t.it("a system message (type 7) is not pinnable; a plain one is", function()
        local client = setup()
        local join = created(client, "system_join")
        t.eq({ join.system, join:pinnable(), join:deletable() }, { true, false, true })
        t.eq(created(client, "dm"):pinnable(), true)
    end)

    t.cases("string form", {
        { name = "50 characters", content = string.rep("a", 50),
          want = "Message(" .. string.rep("a", 37) .. "...)" },
        { name = "40 characters", content = string.rep("b", 40),
          want = "Message(" .. string.rep("b", 40) .. ")" },
        { name = "empty", content = nil, want = "Message()" },
    }, function(case)
        local client = setup()
        t.eq(tostring(discord.Message.wrap(client, { id = "1", channel_id = GENERAL,
            content = case.content })), case.want)
    end)

    t.it("cleanContent names mentioned users; equals compares the message fields", function()
        local client = setup()
        local m = created(client, "guild_reply")
        t.eq(m:cleanContent(), "thanks @muted and @120000000000000099, see <#130000000000000006> "
            .. "<@&140000000000000003> @everyone")
        local copy = discord.Message.wrap(client, m.raw)
        t.eq(m:equals(copy), true)
        local changed = m.raw
        changed.content = "other"
        t.eq(m:equals(discord.Message.wrap(client, changed)), false)
    end)

    t.it("hasThread by flag; crosspostable only in an announcement channel", function()
        local client = setup()
        local m = discord.Message.wrap(client, { id = "1", channel_id = "130000000000000005",
            guild_id = G, content = "news", flags = 32 })
        t.eq({ m:hasThread(), m:crosspostable() }, { true, true })
        t.eq(created(client, "dm"):crosspostable(), false)
    end)

    t.cases("bulkDeletable by the snowflake's age", {
        { name = "a day old", age_days = 1, want = true },
        { name = "fifteen days old", age_days = 15, want = false },
    }, function(case)
        local client = setup()
        local ms = require("discord.util").now_ms() - case.age_days * 86400000
        local id = discord.SnowflakeUtil.generate(ms)
        t.eq(discord.Message.wrap(client, { id = id, channel_id = GENERAL }):bulkDeletable(),
            case.want)
        t.eq(discord.Message.wrap(client, { id = "abc", channel_id = GENERAL }):bulkDeletable(),
            true)
    end)
end)

t.run()
