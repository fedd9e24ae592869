-- Channels, guilds, members, users and roles made from the fixtures: the class picked for every
-- channel type, the fields read from the payloads, DM recipients and partial structures.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local base = require("discord.structures.base")

local GUILD = "110000000000000001"

local function setup()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    return client, handle, client.guilds:get(GUILD)
end

t.cases("the channel class follows the payload's type", {
    { type = 0, class = "TextChannel" }, { type = 1, class = "DMChannel" },
    { type = 2, class = "VoiceChannel" }, { type = 3, class = "DMChannel" },
    { type = 4, class = "CategoryChannel" }, { type = 5, class = "NewsChannel" },
    { type = 10, class = "ThreadChannel" }, { type = 11, class = "ThreadChannel" },
    { type = 12, class = "ThreadChannel" }, { type = 13, class = "StageChannel" },
    { type = 14, class = "DirectoryChannel" }, { type = 15, class = "ForumChannel" },
    { type = 16, class = "MediaChannel" }, { type = 99, class = "Channel" },
}, function(case)
    local client = kit.client()
    local channel = discord.Channel.wrap(client, { id = "1", type = case.type, name = "c" })
    t.eq(base.classOf(channel), discord[case.class])
    t.eq(base.instanceOf(channel, discord.Channel), true)
    t.eq(discord.TextChannel.wrap(client, { id = "1", type = case.type }).__name, case.class,
        "every class wraps by type")
end)

t.it("wrap of anything but a table gives nil", function()
    local client = kit.client()
    for _, class in ipairs({ discord.Channel, discord.TextChannel, discord.Guild, discord.Member,
        discord.User, discord.Role, discord.PermissionOverwrites, discord.ClientUser }) do
        for _, value in ipairs({ "x", 5, true }) do
            t.eq(class.wrap(client, value), nil, class.__name .. " of " .. type(value))
        end
        t.eq(class.wrap(client, nil), nil)
    end
end)

-- fixture object -> fields it must give.
t.cases("fields from the guild fixture", {
    { name = "guild", get = function(c) return c.guilds:get(GUILD) end, want = {
        id = GUILD, name = "Ravelin Moderation Guild", ownerId = "120000000000000001",
        memberCount = 8, available = true, unavailable = false, verificationLevel = 2,
        mfaLevel = 1, premiumTier = 0, maximumMembers = 250000, maxMembers = 250000,
        systemChannelId = "130000000000000001", rulesChannelId = "130000000000000006",
        publicUpdatesChannelId = "130000000000000006", maxVideoChannelUsers = 25,
        premiumProgressBarEnabled = false, widgetEnabled = false, large = false,
        joinedAt = "2024-05-01T09:15:00.500000+00:00", joinedTimestamp = 1714554900500,
        description = "A guild for moderation tests",
    } },
    { name = "text channel", get = function(c) return c.channels:get("130000000000000001") end,
      want = { id = "130000000000000001", type = 0, name = "general", guildId = GUILD,
               parentId = "130000000000000003", topic = "General talk", nsfw = false,
               rateLimitPerUser = 0, lastMessageId = "150000000000000009", position = 0 } },
    { name = "staff channel", get = function(c) return c.channels:get("130000000000000006") end,
      want = { nsfw = true, rateLimitPerUser = 10 } },
    { name = "voice channel", get = function(c) return c.channels:get("130000000000000002") end,
      want = { bitrate = 64000, userLimit = 2, videoQualityMode = 1,
               parentId = "130000000000000004" } },
    { name = "stage channel", get = function(c) return c.channels:get("130000000000000007") end,
      want = { rtcRegion = "rotterdam", userLimit = 0 } },
    { name = "forum", get = function(c) return c.channels:get("130000000000000008") end,
      want = { defaultAutoArchiveDuration = 1440, defaultSortOrder = 0, defaultForumLayout = 1,
               defaultThreadRateLimitPerUser = 0,
               defaultReactionEmoji = { emoji_name = "\u{2705}" } } },
    { name = "thread", get = function(c) return c.channels:get("130000000000000010") end,
      want = { ownerId = "900000000000000001", archived = false, locked = false,
               autoArchiveDuration = 1440, messageCount = 12, memberCount = 3,
               totalMessageSent = 14, archiveTimestamp = 1710066645250 } },
    { name = "archived forum post", get = function(c) return c.channels:get("130000000000000011") end,
      want = { archived = true, locked = true, appliedTags = { "160000000000000001" },
               archiveTimestamp = 1712044800000 } },
    { name = "owner", get = function(c) return c.guilds:get(GUILD).members:get("120000000000000001") end,
      want = { id = "120000000000000001", guildId = GUILD, pending = false,
               joinedAt = "2023-01-01T00:00:00.000000+00:00" } },
    { name = "mod", get = function(c) return c.guilds:get(GUILD).members:get("120000000000000003") end,
      want = { premiumSince = "2023-06-15T18:00:00.000000+00:00",
               avatar = "9f8e7d6c5b4a39281706f5e4d3c2b1a0" } },
    { name = "moderator role", get = function(c) return c.guilds:get(GUILD).roles:get("140000000000000002") end,
      want = { name = "Moderator", color = 3447003, hoist = true, mentionable = true, position = 2,
               rawPosition = 2, managed = false, guildId = GUILD,
               colors = { primaryColor = 3447003 } } },
    { name = "bot role", get = function(c) return c.guilds:get(GUILD).roles:get("140000000000000004") end,
      want = { managed = true, tags = { botId = "900000000000000001", premiumSubscriber = false,
               availableForPurchase = false, guildConnections = false } } },
    { name = "user", get = function(c) return c.users:get("120000000000000003") end,
      want = { username = "mod", discriminator = "4242", bot = false, system = false,
               partial = false } },
}, function(case)
    local client = setup()
    local object = case.get(client)
    t.truthy(object, "cached")
    for key, value in pairs(case.want) do
        t.eq(object[key], value, key)
    end
end)

t.it("bit fields and lists", function()
    local client, _, guild = setup()
    local forum = client.channels:get("130000000000000008")
    t.eq(tostring(forum.flags), "ChannelFlagsBitField(16)")
    t.eq(forum.availableTags:size(), 2)
    local tag = forum.availableTags:get("160000000000000002")
    t.eq(tag.name, "solved")
    t.eq(tag.moderated, true)
    t.same(tag.channel, forum)
    t.eq(client.channels:get("130000000000000010").appliedTags, {}, "no tags: an empty list")
    t.eq(require("json").encode(client.channels:get("130000000000000010").appliedTags), "[]")
    t.eq(guild.features, { "VIP_REGIONS", "COMMUNITY", "NEWS" })
    t.eq(guild.roles:get("140000000000000002").permissions.bitfield, 1116825853958)
    t.eq(tostring(guild.members:get("120000000000000001").flags), "GuildMemberFlagsBitField(0)")
    t.eq(client.channels:get("130000000000000001").permissionOverwrites:size(), 1)
    local overwrite = client.channels:get("130000000000000005").permissionOverwrites
        :get("120000000000000003")
    t.eq(overwrite:isMember(), true)
    t.eq(overwrite:allowBits(), 2048)
    t.eq(overwrite:toJSON(), { id = "120000000000000003", type = 1, allow = "2048", deny = "0" })
end)

t.it("the guild's managers hold what the payload carried", function()
    local client, _, guild = setup()
    t.eq(guild.members:size(), 8)
    t.eq(guild.roles:size(), 5)
    t.eq(guild.channels:size(), 11, "nine channels and two threads")
    t.eq(guild.voiceStates:size(), 2)
    t.eq(guild.stageInstances:size(), 1)
    t.eq(guild.channels:channelCountWithoutThreads(), 9)
    t.same(client.channels:get("130000000000000010"), guild.channels:get("130000000000000010"))
    t.same(guild.members:get("120000000000000003").user, client.users:get("120000000000000003"),
        "one user object in the member and the user cache")
end)

t.it("a late GUILD_CREATE caches the guild and emits guildCreate", function()
    local client = kit.client()
    kit.ready(client)
    local log = kit.record(client, { "guildCreate", "guildAvailable" })
    kit.guild(client, kit.fixture("guild_late"))
    t.eq(log.names(), { "guildCreate" })
    local guild = client.guilds:get("110000000000000002")
    t.same(log[1].args[1], guild)
    t.eq(guild.members:size(), 2)
    t.eq(guild:maximumBitrate(), 256000, "premium tier 2")
    t.eq(guild.joinedTimestamp, 1719791999999)
    t.same(guild:me(), guild.members:get("900000000000000001"))
end)

t.cases("DM channels", {
    { name = "the one recipient", key = "dm", class = "DMChannel", recipient = "120000000000000004",
      partial = false },
    { name = "the recipient that is not the bot", key = "dm_with_bot", class = "DMChannel",
      recipient = "120000000000000003", partial = true },
    { name = "group DM: the first recipient", key = "group_dm", class = "DMChannel",
      recipient = "120000000000000002", partial = false },
}, function(case)
    local client = kit.client()
    kit.ready(client)
    local channel = discord.Channel.wrap(client, kit.fixture("dm_channels")[case.key])
    t.eq(channel.__name, case.class)
    t.eq(channel.recipientId, case.recipient)
    t.eq(base.classOf(channel.recipient), discord.User)
    t.eq(channel.recipient.id, case.recipient)
    t.eq(channel:partial(), case.partial)
    t.eq(channel:isDMBased(), true)
    t.eq(channel:url(), "https://discord.com/channels/@me/" .. channel.id)
    t.eq(channel.guildId, nil)
    t.eq(channel:permissionsFor("120000000000000004").bitfield, discord.PermissionsBitField.All)
end)

t.it("partial users and members", function()
    local client = kit.client()
    local user = discord.User.wrap(client, { id = "120000000000000099" })
    t.eq(user.partial, true)
    t.eq(user:tag(), "120000000000000099")
    t.eq(user:displayName(), "120000000000000099")
    local member = discord.Member.wrap(client, { user = { id = "120000000000000099" },
        guild_id = GUILD })
    t.eq(member:partial(), true, "no joined time")
    t.eq(member.id, "120000000000000099")
    t.eq(member:displayName(), "120000000000000099")
    local bare = discord.Member.wrap(client, { user_id = "5", joined_at = "2024-01-01T00:00:00Z" })
    t.eq(bare:partial(), true, "no user")
    t.eq(bare.id, "5")
    t.eq(bare:displayName(), "unknown")
    local channel = discord.Channel.wrap(client, { id = "7" })
    t.eq(channel:partial(), true)
    t.eq(channel.__name, "Channel")
end)

t.cases("user names and avatars", {
    { name = "new username with a global name", user = { id = "120000000000000001",
        username = "owner", discriminator = "0", global_name = "The Owner" },
      tag = "The Owner", display = "The Owner", default = "/embed/avatars/" },
    { name = "legacy discriminator", user = { id = "120000000000000003", username = "mod",
        discriminator = "4242" }, tag = "mod#4242", display = "mod",
      default = "/embed/avatars/2.png" },
}, function(case)
    local client = kit.client()
    local user = discord.User.wrap(client, case.user)
    t.eq(user:tag(), case.tag)
    t.eq(user:displayName(), case.display)
    t.contains(user:defaultAvatarURL(), case.default)
    t.eq(tostring(user), "User(" .. case.tag .. ")")
end)

t.it("the default avatar of a new username is (id >> 22) mod 6", function()
    local client = kit.client()
    local id = "120000000000000001"
    local index = (math.tointeger(tonumber(id)) >> 22) % 6
    t.eq(discord.User.wrap(client, { id = id, username = "a", discriminator = "0" })
        :defaultAvatarURL(), "https://cdn.discordapp.com/embed/avatars/" .. index .. ".png")
end)

t.it("member images fall back to the user's", function()
    local client, _, guild = setup()
    local mod = guild.members:get("120000000000000003")
    t.eq(mod:avatarURL(), "https://cdn.discordapp.com/guilds/" .. GUILD
        .. "/users/120000000000000003/avatars/9f8e7d6c5b4a39281706f5e4d3c2b1a0.png?size=128")
    local owner = guild.members:get("120000000000000001")
    t.eq(owner:avatarURL({ size = 64 }), "https://cdn.discordapp.com/avatars/120000000000000001/"
        .. "1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d.png?size=64")
    t.contains(guild.members:get("120000000000000004"):displayAvatarURL(), "/embed/avatars/")
    t.eq(guild.members:get("120000000000000004"):avatarURL(), nil)
    t.eq(guild.roles:get("140000000000000002"):iconURL(),
        "https://cdn.discordapp.com/role-icons/140000000000000002/0a1b2c3d4e5f60718293a4b5c6d7e8f9.png")
    t.eq(mod:displayName(), "mod")
    t.eq(guild.members:get("120000000000000002"):displayName(), "Boss")
    t.eq(mod:displayHexColor(), "#3498DB")
    t.eq(guild.members:get("120000000000000004"):displayColor(), 0)
end)

t.run()
