-- Permission maths on the guild fixture: base permissions, Administrator, overwrites in their
-- order, Discord's implicit rules (no ViewChannel gives nothing; a text channel without
-- SendMessages drops mentions, TTS, files and embeds; a timed-out member keeps only viewing and
-- reading history), threads asking their parent, and the bot's own permission tests.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()

local F = discord.PermissionFlagsBits
local ALL = discord.PermissionsBitField.All
local GUILD = "110000000000000001"
local EVERYONE_BITS = 311489055809
local MOD_BITS = 1116825853958

local CHANNEL = {
    general = "130000000000000001", voice = "130000000000000002", news = "130000000000000005",
    staff = "130000000000000006", forum = "130000000000000008", thread = "130000000000000010",
    post = "130000000000000011",
}
local MEMBER = {
    owner = "120000000000000001", admin = "120000000000000002", mod = "120000000000000003",
    muted = "120000000000000004", timedout = "120000000000000005", pardoned = "120000000000000006",
    newcomer = "120000000000000007", bot = "900000000000000001",
}
local ROLE = { everyone = GUILD, admin = "140000000000000001", mod = "140000000000000002",
    muted = "140000000000000003", bot = "140000000000000004" }

local function without(bits, ...)
    for i = 1, select("#", ...) do
        bits = bits & ~F[select(i, ...)]
    end
    return bits
end

local function with(bits, ...)
    for i = 1, select("#", ...) do
        bits = bits | F[select(i, ...)]
    end
    return bits
end

-- A client holding the guild fixture, changed first by `change(payload)` when given.
local function setup(change)
    local client, handle = kit.client()
    kit.ready(client)
    local payload = kit.fixture("guild_full")
    if change then
        change(payload)
    end
    kit.guild(client, payload)
    return client, handle, client.guilds:get(GUILD)
end

local function member_payload(payload, id)
    for _, member in ipairs(payload.members) do
        if member.user.id == id then
            return member
        end
    end
end

local MESSAGE_EXTRAS = { "MentionEveryone", "SendTTSMessages", "AttachFiles", "EmbedLinks" }

t.cases("permissionsFor", {
    { name = "the owner gets everything despite a hidden channel", channel = "staff",
      target = MEMBER.owner, want = ALL },
    { name = "Administrator gets everything", channel = "staff", target = MEMBER.admin, want = ALL },
    { name = "Administrator without checkAdmin follows the overwrites", channel = "staff",
      target = MEMBER.admin, checkAdmin = false, want = 0 },
    { name = "Administrator without checkAdmin in an open channel", channel = "general",
      target = MEMBER.admin, checkAdmin = false, want = with(EVERYONE_BITS, "Administrator") },
    { name = "a role deny and a member allow give SendMessages", channel = "news",
      target = MEMBER.mod, want = EVERYONE_BITS | MOD_BITS },
    { name = "@everyone denied ViewChannel gives nothing", channel = "staff",
      target = MEMBER.newcomer, want = 0 },
    { name = "a role allowed ViewChannel sees the hidden channel", channel = "staff",
      target = MEMBER.mod, want = EVERYONE_BITS | MOD_BITS },
    { name = "stub roles give the @everyone bits", channel = "general", target = MEMBER.newcomer,
      want = EVERYONE_BITS },
    { name = "the muted role loses what comes with sending", channel = "general",
      target = MEMBER.muted,
      want = without(EVERYONE_BITS, "SendMessages", "AddReactions", table.unpack(MESSAGE_EXTRAS)) },
    { name = "a timed-out member keeps viewing and history", channel = "general",
      target = MEMBER.timedout, want = F.ViewChannel | F.ReadMessageHistory },
    { name = "a timeout in the past is over", channel = "general", target = MEMBER.pardoned,
      want = EVERYONE_BITS },
    { name = "a timed-out member still sees nothing where the channel is hidden",
      channel = "staff", target = MEMBER.timedout, want = 0 },
    { name = "a thread has its parent's permissions", channel = "thread", target = MEMBER.muted,
      want = without(EVERYONE_BITS, "SendMessages", "AddReactions", table.unpack(MESSAGE_EXTRAS)) },
    { name = "a forum is not a text channel", channel = "forum", target = MEMBER.muted,
      want = without(EVERYONE_BITS, "SendMessagesInThreads") },
    { name = "a voice channel's text chat follows the send rule", channel = "voice",
      target = MEMBER.muted, want = EVERYONE_BITS },
    { name = "a role: its bits over @everyone with its overwrite", channel = "general",
      target = ROLE.muted,
      want = without(EVERYONE_BITS, "SendMessages", "AddReactions", table.unpack(MESSAGE_EXTRAS)) },
    { name = "the @everyone role in the hidden channel", channel = "staff", target = ROLE.everyone,
      want = 0 },
    { name = "a role allowed in the hidden channel", channel = "staff", target = ROLE.mod,
      want = EVERYONE_BITS | MOD_BITS },
    { name = "an id that is neither member nor role", channel = "general",
      target = "120000000000000099", want = nil },
}, function(case)
    local client = setup()
    local channel = client.channels:get(CHANNEL[case.channel])
    local result = channel:permissionsFor(case.target, case.checkAdmin)
    if case.want == nil then
        t.eq(result, nil)
        return
    end
    t.eq(tostring(getmetatable(result)), "PermissionsBitField")
    t.eq(result.bitfield, case.want)
end)

t.cases("timeouts and Administrator", {
    { name = "a timed-out administrator keeps everything", id = MEMBER.admin,
      change = { communication_disabled_until = "2099-01-01T00:00:00+00:00" }, want = ALL },
    { name = "a timed-out owner keeps everything", id = MEMBER.owner,
      change = { communication_disabled_until = "2099-01-01T00:00:00+00:00" }, want = ALL },
    { name = "a timed-out member allowed by an overwrite still only views", id = MEMBER.mod,
      change = { communication_disabled_until = "2099-01-01T00:00:00+00:00" },
      want = F.ViewChannel | F.ReadMessageHistory, channel = "news" },
    { name = "an empty timeout is none", id = MEMBER.timedout,
      change = { communication_disabled_until = "" }, want = EVERYONE_BITS },
}, function(case)
    local client = setup(function(payload)
        for key, value in pairs(case.change) do
            member_payload(payload, case.id)[key] = value
        end
    end)
    local channel = client.channels:get(CHANNEL[case.channel or "general"])
    t.eq(channel:permissionsFor(case.id).bitfield, case.want)
end)

t.it("targets: member and user objects, plain tables, member role changes", function()
    local client, _, guild = setup()
    local general = client.channels:get(CHANNEL.general)
    local muted = guild.members:get(MEMBER.muted)
    local expected = general:permissionsFor(MEMBER.muted).bitfield
    t.eq(general:permissionsFor(muted).bitfield, expected)
    t.eq(general:permissionsFor(client.users:get(MEMBER.muted)).bitfield, expected)
    t.eq(general:permissionsFor({ id = "5", roles = { ROLE.mod } }).bitfield,
        EVERYONE_BITS | MOD_BITS, "a plain member table")
    t.eq(general:permissionsFor({ id = "6", permissions = "8" }).bitfield, ALL,
        "a plain role table")
    t.eq(muted:permissionsIn(general).bitfield, expected)
    t.eq(muted:permissionsIn(CHANNEL.general).bitfield, expected, "a channel id")
    t.eq(guild.roles:get(ROLE.muted):permissionsIn(general).bitfield, expected)
    muted.roles.cache:delete(ROLE.muted)
    t.eq(general:permissionsFor(muted).bitfield, EVERYONE_BITS,
        "the member's role cache counts once it exists")
end)

t.it("member.permissions: base bits without overwrites or Administrator expansion", function()
    local _, _, guild = setup()
    t.eq(guild.members:get(MEMBER.owner).permissions.bitfield, ALL)
    t.eq(guild.members:get(MEMBER.admin).permissions.bitfield, with(EVERYONE_BITS, "Administrator"))
    t.eq(guild.members:get(MEMBER.mod).permissions.bitfield, EVERYONE_BITS | MOD_BITS)
    t.eq(guild.members:get(MEMBER.newcomer).permissions.bitfield, EVERYONE_BITS)
    t.eq(guild.members:get(MEMBER.muted).permissions:has("SendMessages"), true,
        "no channel overwrite applies")
    t.eq(guild.members:get(MEMBER.admin).permissions:has("BanMembers"), true,
        "has() counts Administrator")
end)

t.it("permissions follow role and channel updates", function()
    local client, _, guild = setup()
    local events = kit.fixture("guild_events")
    local general = client.channels:get(CHANNEL.general)
    t.eq(general:permissionsFor(MEMBER.muted):has("ViewChannel"), true)
    kit.dispatch(client, "channelUpdate", events.CHANNEL_UPDATE, "CHANNEL_UPDATE")
    general = client.channels:get(CHANNEL.general)
    t.eq(general.rateLimitPerUser, 5)
    t.eq(general:permissionsFor(MEMBER.muted).bitfield, 0, "the muted role now loses ViewChannel")
    kit.dispatch(client, "guildMemberUpdate", events.GUILD_MEMBER_UPDATE, "GUILD_MEMBER_UPDATE")
    local newcomer = guild.members:get(MEMBER.newcomer)
    t.eq(newcomer.nickname, "Quiet")
    t.eq(newcomer:isCommunicationDisabled(), true)
    t.eq(client.channels:get(CHANNEL.news):permissionsFor(newcomer).bitfield,
        F.ViewChannel | F.ReadMessageHistory)
    kit.dispatch(client, "guildRoleCreate", events.GUILD_ROLE_CREATE, "GUILD_ROLE_CREATE")
    t.eq(guild.roles:get("140000000000000005").unicodeEmoji, "\u{1F91D}")
    kit.dispatch(client, "guildRoleDelete", events.GUILD_ROLE_DELETE, "GUILD_ROLE_DELETE")
    t.eq(guild.roles:get("140000000000000005"), nil)
    kit.dispatch(client, "channelCreate", events.CHANNEL_CREATE, "CHANNEL_CREATE")
    local private = client.channels:get("130000000000000012")
    t.eq(private:permissionsFor(MEMBER.mod):has("ViewChannel"), true, "a member overwrite")
    t.eq(private:permissionsFor(MEMBER.muted).bitfield, 0)
end)

t.cases("the bot's permission tests", {
    { name = "viewable and manageable in an open channel", channel = "general",
      call = "viewable", want = true },
    { name = "manageable with ManageChannels", channel = "general", call = "manageable", want = true },
    { name = "deletable with ManageChannels", channel = "general", call = "deletable", want = true },
    { name = "not viewable where @everyone is hidden", channel = "staff", call = "viewable",
      want = false },
    { name = "not manageable where hidden", channel = "staff", call = "manageable", want = false },
    { name = "a voice channel is joinable with Connect", channel = "voice", call = "joinable",
      want = true },
    { name = "speakable with Speak", channel = "voice", call = "speakable", want = true },
    { name = "an open thread is sendable", channel = "thread", call = "sendable", want = true },
    { name = "an open thread is not unarchivable", channel = "thread", call = "unarchivable",
      want = false },
    { name = "an archived locked post: unarchivable with ManageThreads", channel = "post",
      call = "unarchivable", want = true },
    { name = "an archived locked post is sendable once unarchivable", channel = "post",
      call = "sendable", want = true },
    { name = "an archived post is not joinable", channel = "post", call = "joinable", want = false },
    { name = "the bot owns the thread: editable", channel = "thread", call = "editable", want = true },
    { name = "a thread is joinable when viewable", channel = "thread", call = "joinable",
      want = true },
}, function(case)
    local client = setup()
    local channel = client.channels:get(CHANNEL[case.channel])
    t.eq(channel[case.call](channel), case.want)
end)

t.cases("threads test sending in threads, not sending messages", {
    { name = "denied SendMessages only: still sendable", deny = F.SendMessages, sendable = true },
    { name = "denied SendMessagesInThreads: not sendable", deny = F.SendMessagesInThreads,
      sendable = false },
}, function(case)
    local client = setup(function(payload)
        for _, channel in ipairs(payload.channels) do
            if channel.id == CHANNEL.general then
                channel.permission_overwrites[#channel.permission_overwrites + 1] = {
                    id = ROLE.bot, type = 0, allow = "0", deny = string.format("%d", case.deny) }
            end
        end
    end)
    local thread = client.channels:get(CHANNEL.thread)
    t.eq(thread:sendable(), case.sendable)
    local raw = thread.raw
    raw.thread_metadata = { archived = true, locked = false }
    t.eq(discord.Channel.wrap(client, raw):unarchivable(), case.sendable)
end)

t.it("without the bot member, the bot's tests are false", function()
    local client, _, guild = setup()
    guild.members:_remove(MEMBER.bot)
    local general = client.channels:get(CHANNEL.general)
    t.eq(general:viewable(), false)
    t.eq(general:manageable(), false)
    t.eq(client.channels:get(CHANNEL.thread):sendable(), false)
    local dm = discord.Channel.wrap(client, kit.fixture("dm_channels").dm)
    t.eq(dm:viewable(), true)
    t.eq(dm:manageable(), false)
    local loose = discord.Channel.wrap(client, { id = "1", type = 0, guild_id = "42" })
    t.eq(loose:manageable(), true, "no cached guild")
end)

t.it("permissionsLocked and lockPermissions compare with the parent", function()
    local client, handle = setup()
    local staff = client.channels:get(CHANNEL.staff)
    local category = client.channels:get("130000000000000003")
    t.eq(staff:permissionsLocked(), false)
    t.eq(client.channels:get("130000000000000002"):permissionsLocked(), true, "both empty")
    t.eq(category:permissionsLocked(), nil, "no parent")
    staff:lockPermissions()
    t.eq(handle:last_rest().method, "PATCH")
    t.eq(handle:last_rest().path, "/channels/" .. CHANNEL.staff)
    t.eq(handle:last_rest().wire, '{"permission_overwrites":[]}')
    t.eq(staff.permissionOverwrites:size(), 0)
    t.raises(function() category:lockPermissions() end,
        "Channel:lockPermissions requires a cached parent channel")
end)

t.run()
