-- The client's gateway dispatch: cache effects and emitted events for each kind of event, run on
-- the fake handle with the fixtures of tests/lua/fixtures.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()

local GUILD = "100000000000000001"
local OTHER_GUILD = "100000000000000002"
local GENERAL = "500000000000000001"
local VOICE = "500000000000000002"
local THREAD = "510000000000000001"
local OWNER = "200000000000000001"
local MEMBER = "200000000000000002"
local BOT = "900000000000000001"
local MESSAGE = "700000000000000001"

local function ready_client(options)
    local client, handle = kit.client(options)
    kit.ready(client)
    return client, handle
end

local function hydrated(options)
    local client, handle = ready_client(options)
    kit.guild(client)
    return client, handle
end

t.describe("READY", function()
    t.it("caches the bot, the application and unavailable guild stubs, then emits ready twice", function()
        local client = kit.client()
        local log = kit.record(client, { "ready", "clientReady" })
        kit.ready(client)
        t.eq(log.names(), { "ready", "clientReady" })
        t.same(log[1].args[1], client)
        t.eq(tostring(client.user), "ClientUser(ravelin-bot)")
        t.same(client.users:get(BOT), client.user)
        t.eq(client.user.verified, true)
        t.eq(client.application.id, BOT)
        t.eq(client.application.partial, true)
        t.eq(client.guilds:size(), 2)
        t.eq(client.guilds:get(GUILD).unavailable, true)
        t.eq(client.guilds:get(GUILD).available, false)
        t.is_type(client.readyTimestamp, "number")
        t.eq(client.readyAt, client.readyTimestamp)
    end)

    t.it("a second READY after an invalidated session refills the guilds as stubs", function()
        local client = hydrated()
        local log = kit.record(client, { "invalidated", "ready", "clientReady", "guildAvailable" })
        t.truthy(client.channels:get(GENERAL))
        kit.dispatch(client, "invalidated", nil, "INVALIDATED")
        kit.ready(client)
        t.eq(log.names(), { "invalidated", "ready", "clientReady" })
        t.eq(client.guilds:get(GUILD).unavailable, true)
        t.eq(client.channels:get(GENERAL), nil, "the dropped guild's channels leave the client cache")
        t.eq(client.emojis:size(), 0)
        kit.guild(client)
        t.eq(log.names(), { "invalidated", "ready", "clientReady", "guildAvailable" })
        t.truthy(client.channels:get(GENERAL))
    end)
end)

t.describe("GUILD_CREATE", function()
    t.it("hydrates every list of a full guild", function()
        local client = ready_client()
        kit.guild(client)
        local guild = client.guilds:get(GUILD)
        t.eq(tostring(guild), "Guild(Test Guild)")
        t.eq(guild.available, true)
        t.eq(guild.memberCount, 3)
        t.eq(guild.features, { "COMMUNITY", "VIP_REGIONS" })
        t.eq(guild.joinedTimestamp, 1704164645678)
        -- channels, and the thread, in both caches
        t.eq(guild.channels:size(), 4)
        for _, id in ipairs({ GENERAL, VOICE, "500000000000000003", THREAD }) do
            t.same(client.channels:get(id), guild.channels:get(id), id)
        end
        t.eq(tostring(client.channels:get(GENERAL)), "TextChannel(general)")
        t.eq(tostring(client.channels:get(VOICE)), "VoiceChannel(Voice)")
        t.eq(client.channels:get(GENERAL).guildId, GUILD)
        t.eq(client.channels:get(GENERAL):parent().name, "Text Channels")
        -- roles, emojis, stickers
        t.eq(guild.roles:size(), 2)
        t.eq(guild.roles:get("300000000000000001").guildId, GUILD)
        t.eq(guild.roles:get("300000000000000001").permissions.bitfield, 8)
        t.same(client.emojis:get("400000000000000001"), guild.emojis:get("400000000000000001"))
        t.eq(guild.emojis:get("400000000000000001"):toString(), "<a:party:400000000000000001>")
        t.eq(guild.stickers:get("410000000000000001").guildId, GUILD)
        -- members share the cached users
        t.eq(guild.members:size(), 3)
        local member = guild.members:get(MEMBER)
        t.eq(member.guildId, GUILD)
        t.same(member.user, client.users:get(MEMBER))
        t.eq(member:displayName(), "Nick")
        t.eq(member.roles.cache:size(), 0)
        t.eq(guild.members:get(OWNER).roles:has("300000000000000001"), true)
        t.same(guild:me(), guild.members:get(BOT))
        -- presences, voice states, scheduled events
        t.eq(member.presence.status, "online")
        t.eq(member.presence.activities[1].name, "a game")
        t.same(guild.presences:get(MEMBER), member.presence)
        t.eq(guild.voiceStates:get(MEMBER).channelId, VOICE)
        t.eq(guild.voiceStates:get(MEMBER).selfMute, true)
        t.eq(guild.scheduledEvents:get("600000000000000001").name, "Game night")
        -- the lists live in the managers, not in the guild's payload
        local raw = guild.raw
        t.eq(raw.members, nil)
        t.eq(raw.channels, nil)
        t.eq(raw.name, "Test Guild")
    end)

    t.cases("emits by what the client knew of the guild", {
        { name = "listed in READY", ready = true, id = GUILD, want = { "guildAvailable" } },
        { name = "new after READY", ready = true, id = "100000000000000009", want = { "guildCreate" } },
        { name = "unknown before READY", ready = false, id = "100000000000000009", want = {} },
    }, function(case)
        local client = kit.client()
        if case.ready then
            kit.ready(client)
        end
        local log = kit.record(client, { "guildAvailable", "guildCreate" })
        local payload = kit.fixture("guild_create")
        payload.id = case.id
        kit.guild(client, payload)
        t.eq(log.names(), case.want)
        t.truthy(client.guilds:get(case.id), "cached either way")
    end)
end)

t.describe("GUILD_DELETE", function()
    t.it("an outage keeps the guild cached as unavailable", function()
        local client = hydrated()
        local log = kit.record(client, { "guildUnavailable", "guildDelete" })
        kit.dispatch(client, "guildDelete", { id = GUILD, unavailable = true })
        t.eq(log.names(), { "guildUnavailable" })
        t.same(log[1].args[1], client.guilds:get(GUILD))
        t.eq(client.guilds:get(GUILD).available, false)
        t.truthy(client.channels:get(GENERAL))
    end)

    t.it("a guild deleted for good takes its channels and emojis out of the client caches", function()
        local client = hydrated()
        local log = kit.record(client, { "guildUnavailable", "guildDelete" })
        kit.dispatch(client, "guildDelete", { id = GUILD })
        t.eq(log.names(), { "guildDelete" })
        t.eq(log[1].args[1].name, "Test Guild")
        t.eq(client.guilds:get(GUILD), nil)
        for _, id in ipairs({ GENERAL, VOICE, THREAD }) do
            t.eq(client.channels:get(id), nil, id)
        end
        t.eq(client.emojis:get("400000000000000001"), nil)
    end)
end)

t.describe("updates keep what hangs off the old object", function()
    t.it("GUILD_UPDATE keeps members, channels, voice states and presences, refreshes roles and emojis", function()
        local client = hydrated()
        local old = client.guilds:get(GUILD)
        local log = kit.record(client, { "guildUpdate" })
        kit.dispatch(client, "guildUpdate", {
            id = GUILD, name = "Renamed", owner_id = OWNER,
            roles = { { id = GUILD, name = "@everyone", permissions = "0", position = 0 } },
            emojis = { { id = "400000000000000002", name = "new", animated = false } },
        })
        local guild = client.guilds:get(GUILD)
        t.ne(guild, old)
        t.same(log[1].args[1], guild)
        t.eq(guild.name, "Renamed")
        t.eq(old.name, "Test Guild", "an object a script holds keeps its values")
        t.eq(guild.memberCount, 3, "members of the full object an update leaves out are kept")
        t.eq(guild.members:size(), 3)
        t.eq(guild.channels:size(), 4)
        t.eq(guild.voiceStates:size(), 1)
        t.eq(guild.presences:size(), 1)
        t.same(guild.members.guild, guild)
        t.eq(guild.roles:size(), 1)
        t.eq(guild.emojis:size(), 1)
        t.eq(client.emojis:get("400000000000000001"), nil)
        t.truthy(client.emojis:get("400000000000000002"))
    end)

    t.cases("CHANNEL_UPDATE and THREAD_UPDATE keep the cached messages", {
        { event = "channelUpdate", id = GENERAL, type = 0 },
        { event = "threadUpdate", id = THREAD, type = 11 },
    }, function(case)
        local client = hydrated()
        local old = client.channels:get(case.id)
        old.messages:_add({ id = "1", channel_id = case.id, content = "kept" })
        local log = kit.record(client, { case.event })
        kit.dispatch(client, case.event, { id = case.id, type = case.type, guild_id = GUILD,
            name = "renamed", parent_id = GENERAL })
        local channel = client.channels:get(case.id)
        t.ne(channel, old)
        t.same(log[1].args[1], channel)
        t.eq(channel.name, "renamed")
        t.eq(channel.messages:get("1").content, "kept")
        t.same(channel.messages.channel, channel)
        t.same(client.guilds:get(GUILD).channels:get(case.id), channel)
    end)

    t.it("MESSAGE_UPDATE replaces the cached message, merging the fields an update lacks", function()
        local client = hydrated()
        kit.dispatch(client, "messageCreate", kit.fixture("message_create"))
        local channel = client.channels:get(GENERAL)
        local old = channel.messages:get(MESSAGE)
        local log = kit.record(client, { "messageUpdate" })
        kit.dispatch(client, "messageUpdate", { id = MESSAGE, channel_id = GENERAL,
            guild_id = GUILD, content = "edited", edited_timestamp = "2024-05-01T12:01:00+00:00" })
        local message = channel.messages:get(MESSAGE)
        t.ne(message, old)
        t.same(log[1].args[1], message)
        t.eq(message.content, "edited")
        t.eq(old.content, "!ping <@200000000000000001>")
        t.eq(message.author.username, "member", "merged from the cached message")
        t.eq(message.editedTimestamp, "2024-05-01T12:01:00+00:00")
        t.eq(message.partial, false)
        t.eq(message.attachments:size(), 1)
    end)
end)

t.describe("channel caches", function()
    t.it("CHANNEL_CREATE reaches the guild's cache and CHANNEL_DELETE leaves both", function()
        local client = hydrated()
        local guild = client.guilds:get(GUILD)
        local log = kit.record(client, { "channelCreate", "channelDelete", "threadDelete" })
        kit.dispatch(client, "channelCreate", { id = "500000000000000009", type = 0,
            guild_id = GUILD, name = "new" })
        t.same(guild.channels:get("500000000000000009"), client.channels:get("500000000000000009"))
        kit.dispatch(client, "channelDelete", { id = "500000000000000009", type = 0,
            guild_id = GUILD })
        kit.dispatch(client, "threadDelete", { id = THREAD, type = 11, guild_id = GUILD,
            parent_id = GENERAL })
        t.eq(log.names(), { "channelCreate", "channelDelete", "threadDelete" })
        t.eq(log[2].args[1].name, "new", "the cached channel is emitted")
        for _, id in ipairs({ "500000000000000009", THREAD }) do
            t.eq(client.channels:get(id), nil, id)
            t.eq(guild.channels:get(id), nil, id)
        end
    end)
end)

t.describe("MESSAGE_CREATE", function()
    t.it("caches the author, the member and the message, then emits it", function()
        local client = hydrated()
        local log = kit.record(client, { "messageCreate" })
        kit.dispatch(client, "messageCreate", kit.fixture("message_create"))
        local message = log[1].args[1]
        t.eq(tostring(message), "Message(!ping <@200000000000000001>)")
        t.same(message.author, client.users:get(MEMBER))
        local member = client.guilds:get(GUILD).members:get(MEMBER)
        t.same(message.member, member)
        t.same(member.user, message.author)
        t.eq(member.guildId, GUILD)
        t.eq(member.presence.status, "online", "the presence hangs off the re-cached member")
        t.same(message.channel, client.channels:get(GENERAL))
        t.same(message.channel.messages:get(MESSAGE), message)
        t.same(message.guild, client.guilds:get(GUILD))
        t.eq(message.mentions.users:get(OWNER).globalName, "The Owner")
        t.eq(message.attachments:get("800000000000000001").spoiler, true)
        t.eq(message.reactions:get("🔥").count, 2)
        t.eq(message.raw.author.username, "member")
        t.eq(message.raw.reactions[1].count, 2)
    end)

    t.it("gives a message in an unknown channel a stub channel found in the client's cache", function()
        local client = ready_client()
        local payload = kit.fixture("message_create")
        payload.channel_id = "500000000000000099"
        payload.guild_id = nil
        payload.member = nil
        local log = kit.record(client, { "messageCreate" })
        kit.dispatch(client, "messageCreate", payload)
        local channel = log[1].args[1].channel
        t.same(client.channels:get("500000000000000099"), channel)
        t.same(channel.messages:get(MESSAGE), log[1].args[1])
    end)

    t.it("wraps the member of a message from a guild the client has not cached", function()
        local client = ready_client()
        local payload = kit.fixture("message_create")
        payload.guild_id = "100000000000000077"
        local log = kit.record(client, { "messageCreate" })
        kit.dispatch(client, "messageCreate", payload)
        local message = log[1].args[1]
        t.eq(discord.Member.__name, message.member.__name)
        t.eq(message.member.guildId, "100000000000000077")
        t.same(message.member.user, message.author)
        t.eq(message.member.nickname, "Nick")
    end)

    t.it("keeps each channel's messages within messageCacheLimit, evicting the oldest", function()
        local client = hydrated({ intents = 0, makeCache = discord.Options.cacheWithLimits({
            MessageManager = 3 }) })
        for i = 1, 5 do
            local payload = kit.fixture("message_create")
            payload.id = "70000000000000000" .. i
            kit.dispatch(client, "messageCreate", payload)
        end
        local messages = client.channels:get(GENERAL).messages
        t.eq(messages:size(), 3)
        t.eq(messages:has("700000000000000001"), false)
        t.eq(messages:has("700000000000000002"), false)
        t.eq(messages:has("700000000000000005"), true, "never the one just added")
    end)

    t.it("counts deleted and older messages when newer ones arrive in a flood", function()
        local client = hydrated({ intents = 0, makeCache = discord.Options.cacheWithLimits({
            MessageManager = 4 }) })
        local function create(n)
            local payload = kit.fixture("message_create")
            payload.id = string.format("7100000000000000%02d", n)
            kit.dispatch(client, "messageCreate", payload)
        end
        local messages = client.channels:get(GENERAL).messages
        local function cached()
            local ids = {}
            for id in pairs(messages.cache) do
                ids[#ids + 1] = id
            end
            table.sort(ids)
            return ids
        end
        for n = 10, 13 do
            create(n)
        end
        kit.dispatch(client, "messageDelete", { id = "710000000000000011", channel_id = GENERAL })
        create(14)
        t.eq(cached(), { "710000000000000010", "710000000000000012", "710000000000000013",
            "710000000000000014" }, "a deleted message frees its place")
        messages:_add({ id = "710000000000000005", channel_id = GENERAL, content = "fetched" })
        t.eq(messages:size(), 4)
        t.eq(messages:has("710000000000000005"), true, "never the one just added")
        t.eq(messages:has("710000000000000010"), false)
        for n = 15, 70 do
            create(n)
        end
        t.eq(cached(), { "710000000000000067", "710000000000000068", "710000000000000069",
            "710000000000000070" })
        t.eq(messages:size(), 4)
    end)
end)

t.describe("partial gating", function()
    local cases = {
        { name = "messageUpdate of an uncached message", event = "messageUpdate",
          payload = { id = "1", channel_id = GENERAL }, kind = "Message", emitted = "messageUpdate" },
        { name = "messageDelete of an uncached message", event = "messageDelete",
          payload = { id = "1", channel_id = GENERAL }, kind = "MESSAGE", emitted = "messageDelete" },
        { name = "guildMemberRemove of an uncached member", event = "guildMemberRemove",
          payload = { guild_id = GUILD, user = { id = "200000000000000077" } }, kind = 2,
          emitted = "guildMemberRemove" },
    }
    t.cases("skipped without the partial kind, emitted with it", cases, function(case)
        for _, partials in ipairs({ {}, { case.kind } }) do
            local client = hydrated({ partials = partials })
            local log = kit.record(client, { case.emitted })
            kit.dispatch(client, case.event, case.payload)
            t.eq(#log, #partials, "partials " .. #partials)
        end
    end)

    t.it("emits a cached message's deletion without partials and uncaches it", function()
        local client = hydrated()
        kit.dispatch(client, "messageCreate", kit.fixture("message_create"))
        local log = kit.record(client, { "messageDelete" })
        kit.dispatch(client, "messageDelete", { id = MESSAGE, channel_id = GENERAL })
        t.eq(log[1].args[1].content, "!ping <@200000000000000001>")
        t.eq(client.channels:get(GENERAL).messages:has(MESSAGE), false)
    end)
end)

t.describe("reactions", function()
    local function with_message(options)
        local client = hydrated(options)
        kit.dispatch(client, "messageCreate", kit.fixture("message_create"))
        return client, client.channels:get(GENERAL).messages:get(MESSAGE)
    end

    t.it("add and remove change the cached count instead of starting again at 0", function()
        local client, message = with_message()
        local log = kit.record(client, { "messageReactionAdd", "messageReactionRemove" })
        kit.dispatch(client, "messageReactionAdd", kit.fixture("reaction_add"))
        t.eq(log[1].args[1].count, 3, "listeners get the count after the event")
        t.eq(log[1].args[2].id, OWNER)
        t.eq(message.reactions:get("🔥").count, 3)
        t.eq(message.reactions:get("🔥").users:has(OWNER), true)
        local mine = kit.fixture("reaction_add")
        mine.user_id, mine.member = BOT, nil
        kit.dispatch(client, "messageReactionAdd", mine)
        t.eq(message.reactions:get("🔥").me, true)
        t.eq(message.reactions:get("🔥").count, 4)
        kit.dispatch(client, "messageReactionRemove", mine)
        t.eq(message.reactions:get("🔥").me, false)
        t.eq(message.reactions:get("🔥").users:has(OWNER), true, "users carried over")
        for _ = 1, 3 do
            kit.dispatch(client, "messageReactionRemove", kit.fixture("reaction_add"))
        end
        t.eq(log[#log].args[1].count, 0)
        t.eq(message.reactions:get("🔥"), nil, "a reaction at 0 leaves the cache")
        t.eq(#log, 6)
    end)

    t.it("remove-all emits the reactions as they were; remove-emoji drops one emoji", function()
        local client, message = with_message()
        local other = kit.fixture("reaction_add")
        other.emoji = { id = "400000000000000001", name = "party" }
        kit.dispatch(client, "messageReactionAdd", other)
        local log = kit.record(client, { "messageReactionRemoveEmoji", "messageReactionRemoveAll" })
        kit.dispatch(client, "messageReactionRemoveEmoji", { channel_id = GENERAL,
            message_id = MESSAGE, emoji = { id = "400000000000000001", name = "party" } })
        t.eq(message.reactions:has("400000000000000001"), false)
        kit.dispatch(client, "messageReactionRemoveAll", { channel_id = GENERAL,
            message_id = MESSAGE })
        t.eq(log.names(), { "messageReactionRemoveEmoji", "messageReactionRemoveAll" })
        t.same(log[2].args[1], message)
        t.eq(log[2].args[2]:size(), 1)
        t.eq(message.reactions:size(), 0)
    end)

    t.cases("add is skipped for partial parts unless that kind is enabled", {
        { name = "uncached message", change = function(p) p.message_id = "799" end,
          kind = "Message" },
        { name = "emoji without a name", change = function(p) p.emoji = { id = "4" } end,
          kind = "Reaction" },
        { name = "no user object and an uncached user", change = function(p)
            p.member = nil; p.user_id = "200000000000000055" end, kind = "User" },
    }, function(case)
        for _, partials in ipairs({ {}, { case.kind } }) do
            local client = with_message({ partials = partials })
            local log = kit.record(client, { "messageReactionAdd" })
            local payload = kit.fixture("reaction_add")
            case.change(payload)
            kit.dispatch(client, "messageReactionAdd", payload)
            t.eq(#log, #partials, "partials " .. #partials)
        end
    end)
end)

t.describe("other events", function()
    t.it("emits an unknown dispatch under its name and its raw gateway name", function()
        local client = ready_client()
        local log = kit.record(client, { "somethingNew", "SOMETHING_NEW", "plain" })
        kit.dispatch(client, "somethingNew", { x = 1 }, "SOMETHING_NEW")
        kit.dispatch(client, "plain", { y = 2 }, "plain")
        t.eq(log.names(), { "somethingNew", "SOMETHING_NEW", "plain" })
        t.eq(log[1].args[1], { x = 1 })
    end)

    t.it("emoji and sticker list updates refresh the caches and are emitted as dispatches", function()
        local client = hydrated()
        local guild = client.guilds:get(GUILD)
        local log = kit.record(client, { "guildEmojisUpdate", "GUILD_EMOJIS_UPDATE",
            "guildStickersUpdate" })
        kit.dispatch(client, "guildEmojisUpdate", { guild_id = GUILD,
            emojis = { { id = "400000000000000002", name = "new" } } })
        kit.dispatch(client, "guildStickersUpdate", { guild_id = GUILD, stickers = {} })
        t.eq(log.names(), { "guildEmojisUpdate", "GUILD_EMOJIS_UPDATE", "guildStickersUpdate" })
        t.eq(guild.emojis.cache:keys(), { "400000000000000002" })
        t.eq(client.emojis:has("400000000000000001"), false)
        t.same(client.emojis:get("400000000000000002"), guild.emojis:get("400000000000000002"))
        t.eq(guild.stickers:size(), 0)
    end)

    t.it("role events are emitted as roleCreate, roleUpdate and roleDelete", function()
        local client = hydrated()
        local guild = client.guilds:get(GUILD)
        local log = kit.record(client, { "roleCreate", "roleUpdate", "roleDelete" })
        kit.dispatch(client, "guildRoleCreate", { guild_id = GUILD,
            role = { id = "300000000000000009", name = "New", permissions = "0", position = 1 } })
        kit.dispatch(client, "guildRoleUpdate", { guild_id = GUILD,
            role = { id = "300000000000000009", name = "Renamed", permissions = "0", position = 1 } })
        kit.dispatch(client, "guildRoleDelete", { guild_id = GUILD, role_id = "300000000000000009" })
        kit.dispatch(client, "guildRoleDelete", { guild_id = GUILD, role_id = "300000000000000008" })
        t.eq(log.names(), { "roleCreate", "roleUpdate", "roleDelete", "roleDelete" })
        t.eq(log[3].args[1].name, "Renamed")
        t.eq(log[4].args[1].id, "300000000000000008")
        t.eq(log[4].args[1].guildId, GUILD)
        t.eq(guild.roles:has("300000000000000009"), false)
    end)

    t.it("members join, change and leave the guild's cache", function()
        local client = hydrated()
        local guild = client.guilds:get(GUILD)
        local log = kit.record(client, { "guildMemberAdd", "guildMemberUpdate", "guildMemberRemove" })
        local user = { id = "200000000000000005", username = "new" }
        kit.dispatch(client, "guildMemberAdd", { guild_id = GUILD, user = user, roles = {},
            joined_at = "2024-01-01T00:00:00Z" })
        t.eq(guild.members:get("200000000000000005").user.username, "new")
        kit.dispatch(client, "guildMemberUpdate", { guild_id = GUILD, nick = "renamed",
            user = { id = "200000000000000005", username = "new" }, roles = {},
            joined_at = "2024-01-01T00:00:00Z" })
        t.eq(guild.members:get("200000000000000005").nickname, "renamed")
        kit.dispatch(client, "guildMemberRemove", { guild_id = GUILD,
            user = { id = "200000000000000005", username = "new" } })
        t.eq(log.names(), { "guildMemberAdd", "guildMemberUpdate", "guildMemberRemove" })
        t.eq(log[3].args[1].nickname, "renamed", "the cached member is emitted")
        t.eq(guild.members:has("200000000000000005"), false)
    end)

    t.it("bans, presences, voice states, invites, chunks and bulk deletes", function()
        local client = hydrated()
        local guild = client.guilds:get(GUILD)
        local log = kit.record(client, { "guildBanAdd", "guildBanRemove", "presenceUpdate",
            "voiceStateUpdate", "inviteCreate", "inviteDelete", "guildMembersChunk",
            "messageDeleteBulk", "threadListSync", "typingStart", "interactionCreate" })
        kit.dispatch(client, "guildBanAdd", { guild_id = GUILD, user = { id = "5", username = "x" } })
        t.eq(guild.bans:get("5").user.username, "x")
        kit.dispatch(client, "guildBanRemove", { guild_id = GUILD, user = { id = "5" } })
        t.eq(guild.bans:has("5"), false)
        kit.dispatch(client, "presenceUpdate", { guild_id = GUILD, user = { id = OWNER },
            status = "idle", activities = {} })
        t.eq(guild.members:get(OWNER).presence.status, "idle")
        kit.dispatch(client, "voiceStateUpdate", { guild_id = GUILD, user_id = MEMBER })
        t.eq(guild.voiceStates:has(MEMBER), false, "a state without a channel leaves the cache")
        kit.dispatch(client, "inviteCreate", { guild_id = GUILD, channel_id = GENERAL,
            code = "abc", uses = 0 })
        t.eq(guild.invites:get("abc").code, "abc")
        t.eq(client.channels:get(GENERAL).invites:get("abc").url, "https://discord.gg/abc")
        kit.dispatch(client, "inviteDelete", { guild_id = GUILD, channel_id = GENERAL, code = "abc" })
        t.eq(guild.invites:has("abc"), false)
        kit.dispatch(client, "guildMembersChunk", { guild_id = GUILD, chunk_index = 0,
            chunk_count = 1, members = { { user = { id = "7", username = "c" }, roles = {},
            joined_at = "2024-01-01T00:00:00Z" } }, nonce = "n" })
        t.eq(guild.members:get("7").user.username, "c")
        kit.dispatch(client, "messageDeleteBulk", { ids = { "1", "2" }, channel_id = GENERAL,
            guild_id = GUILD })
        kit.dispatch(client, "threadListSync", { guild_id = GUILD, threads = { { id = "520",
            type = 11, parent_id = GENERAL, name = "t" } } })
        t.eq(guild.channels:get("520").name, "t")
        kit.dispatch(client, "typingStart", { channel_id = GENERAL, guild_id = GUILD,
            user_id = OWNER, timestamp = 1700000000 })
        kit.dispatch(client, "interactionCreate", { id = "9", type = 2, token = "tok",
            guild_id = GUILD, data = { name = "ping", type = 1 },
            member = { user = { id = OWNER, username = "owner" }, roles = {} } })
        t.eq(log.names(), { "guildBanAdd", "guildBanRemove", "presenceUpdate", "voiceStateUpdate",
            "inviteCreate", "inviteDelete", "guildMembersChunk", "messageDeleteBulk",
            "threadListSync", "typingStart", "interactionCreate" })
        local chunk = log[7].args
        t.eq(chunk[1]:get("7").id, "7")
        t.same(chunk[2], guild)
        t.eq(chunk[3], { index = 0, count = 1, nonce = "n" })
        t.eq(log[8].args[1]:get("1"), { id = "1", channel_id = GENERAL, guild_id = GUILD })
        t.eq(log[10].args[1].startedTimestamp, 1700000000000)
        t.same(log[10].args[1].user, client.users:get(OWNER))
        local interaction = log[11].args[1]
        t.eq(tostring(interaction), "ChatInputCommandInteraction(ping)")
        t.eq(interaction.commandName, "ping")
        t.eq(interaction.user.id, OWNER)
        t.eq(interaction.member.guildId, GUILD)
    end)

    t.it("a payload missing fields never raises out of _dispatch", function()
        local client = hydrated()
        local failures = {}
        for name in pairs(discord.Client.DispatchHandlers) do
            for _, payload in ipairs({ {}, { id = "1" }, { guild_id = GUILD } }) do
                local ok, err = pcall(client._dispatch, client, name, payload, kit.raw_name(name))
                if not ok then
                    failures[#failures + 1] = name .. ": " .. tostring(err)
                end
            end
            local ok, err = pcall(client._dispatch, client, name, nil, kit.raw_name(name))
            if not ok then
                failures[#failures + 1] = name .. " (nil): " .. tostring(err)
            end
        end
        t.eq(failures, {})
    end)
end)

t.run()
