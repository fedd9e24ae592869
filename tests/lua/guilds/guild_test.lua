-- Guild information, shards, the voice adapter, category children, voice channel members, the
-- soundboard sounds of several guilds, and the caches kept by member, thread and voice events.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local Collection = discord.Collection

local G = "110000000000000001"
local LATE = "110000000000000002"
local TEXT_CATEGORY = "130000000000000003"
local LOUNGE, STAGE = "130000000000000002", "130000000000000007"

local function setup()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    return client, handle, client.guilds:get(G)
end

t.cases("maximumBitrate", {
    { name = "tier 0 with VIP_REGIONS", tier = 0, features = { "VIP_REGIONS" }, want = 384000 },
    { name = "tier 0", tier = 0, features = {}, want = 96000 },
    { name = "tier 1", tier = 1, features = {}, want = 128000 },
    { name = "tier 2", tier = 2, features = { "COMMUNITY" }, want = 256000 },
    { name = "tier 3", tier = 3, features = {}, want = 384000 },
}, function(case)
    local client = kit.client()
    local guild = discord.Guild.wrap(client, { id = G, premium_tier = case.tier,
        features = case.features })
    t.eq(guild:maximumBitrate(), case.want)
    t.eq(guild:maximumStageBitrate(), 64000)
end)

t.cases("shardId", {
    { name = "4 shards", count = 4, want = (110000000000000001 >> 22) % 4 },
    { name = "1 shard: the client's shard id", count = 1, shardId = 3, want = 3 },
    { name = "1 shard without a shard id", count = 1, want = 0 },
    { name = "no count: the shards of the socket manager", want = 0 },
}, function(case)
    local client, _, guild = setup()
    client.shardCount = case.count
    client.shardId = case.shardId
    t.eq(guild:shardId(), case.want)
    t.same(guild:shard(), client.ws:shard(), "the only shard there is")
end)

t.it("guild information", function()
    local client, _, guild = setup()
    t.eq(guild:nameAcronym(), "RMG")
    t.eq(guild:afkChannel().name, "Lounge")
    t.eq(guild:systemChannel().name, "general")
    t.eq(guild:rulesChannel().name, "staff")
    t.eq(guild:publicUpdatesChannel().name, "staff")
    t.eq(guild:safetyAlertsChannel(), nil)
    t.eq(guild:partnered(), false)
    t.eq(guild:verified(), false)
    t.same(guild:me(), guild.members:get("900000000000000001"))
    t.eq(guild:iconURL(), "https://cdn.discordapp.com/icons/" .. G
        .. "/f0e1d2c3b4a5968778695a4b3c2d1e0f.png?size=128")
    t.eq(guild:bannerURL(), nil)
    t.eq(guild:widgetImageURL(), "https://discord.com/api/v10/guilds/" .. G .. "/widget.png?style=shield")
    t.eq(client.guilds:widgetImageURL(guild, "banner2"),
        "https://discord.com/api/v10/guilds/" .. G .. "/widget.png?style=banner2")
    t.eq(guild:toJSON(), { id = G, name = "Ravelin Moderation Guild",
        icon = "f0e1d2c3b4a5968778695a4b3c2d1e0f", ownerId = "120000000000000001",
        memberCount = 8, unavailable = false })
    t.eq(tostring(guild), "Guild(Ravelin Moderation Guild)")
    t.eq(guild:equals(client.guilds:get(G)), true)
    t.eq(guild:equals(client.guilds:get(LATE) or {}), false)
    t.eq(client.channels:get("130000000000000001"):url(),
        "https://discord.com/channels/" .. G .. "/130000000000000001")
    t.eq(client.channels:get("130000000000000001"):toString(), "<#130000000000000001>")
    t.eq(tostring(client.channels:get("130000000000000008")), "ForumChannel(help)")
end)

t.it("category:children() finds the category's channels in both caches, each once", function()
    local client, _, guild = setup()
    client.channels:_add({ id = "130000000000000040", type = 0, name = "client only",
        guild_id = G, parent_id = TEXT_CATEGORY })
    t.eq(guild.channels:get("130000000000000040"), nil, "only in the client's cache")
    local category = client.channels:get(TEXT_CATEGORY)
    local children = category:children()
    t.same(children, category.children, "calling the manager syncs it and gives it back")
    local ids = children.cache:keys()
    table.sort(ids)
    t.eq(ids, { "130000000000000001", "130000000000000005", "130000000000000006",
        "130000000000000008", "130000000000000009", "130000000000000040" })
    t.eq(tostring(children), "CategoryChannelChildManager(6)")
    t.eq(category.children:get("130000000000000040").name, "client only")
end)

t.it("the voice adapter reaches the gateway through the handle's send", function()
    local client, handle, guild = setup()
    client.voice = { adapters = Collection.new() }
    local methods = { onVoiceServerUpdate = function() end }
    local adapter = guild:voiceAdapterCreator()(methods)
    t.same(client.voice.adapters:get(G), methods)
    local payload = { op = 4, d = { guild_id = G, channel_id = LOUNGE, self_mute = false,
        self_deaf = true } }
    t.eq(adapter.sendPayload(payload), false, "no gateway yet: not sent")
    t.eq(#handle.sent, 0)
    handle.gateway = true
    t.eq(adapter.sendPayload(payload), true)
    t.eq(handle.sent[1].op, 4)
    t.eq(handle.sent[1].data.channel_id, LOUNGE)
    t.eq(adapter.sendPayload({ op = "x" }), false, "an op that is not a number")
    adapter.destroy()
    t.eq(client.voice.adapters:get(G), nil)
    local plain = { adapters = {} }
    client.voice = plain
    guild:voiceAdapterCreator()(methods)
    t.same(plain.adapters[G], methods, "a plain table of adapters")
end)

t.async("soundboard sounds of several guilds: the first error of any reply", function(ctx)
    local client, handle = setup()
    kit.guild(client, kit.fixture("guild_late"))
    handle:on_rest("GET", "/guilds/" .. G .. "/soundboard-sounds",
        kit.fixture("rest_replies").missing_permissions)
    handle:on_rest("GET", "/guilds/" .. LATE .. "/soundboard-sounds", { delay = 20, json = {
        items = { { sound_id = "190000000000000001", name = "horn", volume = 1,
                    available = true } } } })
    local filling = client.guilds:fetchSoundboardSounds({ guildIds = { G, LATE } },
        ctx:wrap(function(err, sounds)
            t.contains(err, "50013", "the failed first reply is reported though the last succeeded")
            t.eq(sounds:size(), 1)
            t.eq(sounds:get("190000000000000001").name, "horn")
            t.eq(client.guilds:get(LATE).soundboardSounds:size(), 1)
            ctx:done()
        end))
    t.eq(getmetatable(filling), Collection)
end)

t.it("soundboard sounds of no guild call back at once", function()
    local client = kit.client()
    local got
    client.guilds:fetchSoundboardSounds(function(err, sounds) got = { err, sounds } end)
    t.eq(got[1], nil)
    t.eq(got[2]:size(), 0)
end)

t.it("voice channels: members, full, stage instance", function()
    local client, _, guild = setup()
    local lounge = client.channels:get(LOUNGE)
    local members = lounge:members()
    t.eq(members:size(), 2)
    t.same(members:get("120000000000000003"), guild.members:get("120000000000000003"))
    t.eq(members:get("120000000000000008").userId, "120000000000000008",
        "an unknown member is kept as its voice state")
    t.eq(lounge:full(), true)
    t.eq(client.channels:get(STAGE):full(), false, "no user limit")
    t.eq(client.channels:get(STAGE):stageInstance().topic, "Town hall")
    -- Joining goes through client.voice, which asks the gateway first: not logged in here.
    t.raises(function() lounge:join() end, "Gateway is not connected")
    kit.dispatch(client, "voiceStateUpdate", kit.fixture("guild_events").VOICE_STATE_UPDATE)
    t.eq(client.channels:get(STAGE):members():keys(), { "120000000000000002" })
    t.eq(guild.members:get("120000000000000002"):voice().channelId, STAGE)
end)

t.it("member, thread and channel events keep the caches", function()
    local client, _, guild = setup()
    local events = kit.fixture("guild_events")
    local log = kit.record(client, { "guildMemberAdd", "guildMemberRemove", "threadCreate",
        "threadUpdate", "threadDelete", "channelDelete" })
    kit.dispatch(client, "guildMemberAdd", events.GUILD_MEMBER_ADD)
    local arrival = guild.members:get("120000000000000010")
    t.eq(arrival.pending, true)
    t.eq(arrival:isGuest(), false)
    t.eq(arrival.flags.bitfield, 1)
    t.eq(arrival:displayName(), "New Arrival")
    kit.dispatch(client, "guildMemberRemove", events.GUILD_MEMBER_REMOVE)
    t.eq(guild.members:get("120000000000000006"), nil)
    kit.dispatch(client, "threadCreate", events.THREAD_CREATE)
    local notes = client.channels:get("130000000000000013")
    t.eq(notes.__name, "ThreadChannel")
    t.eq(notes.invitable, false)
    t.eq(notes:joined(), true, "the bot's thread member came with the thread")
    t.eq(notes:parent().name, "general")
    kit.dispatch(client, "threadUpdate", events.THREAD_UPDATE)
    t.eq(client.channels:get("130000000000000010").archived, true)
    kit.dispatch(client, "threadDelete", events.THREAD_DELETE)
    t.eq(client.channels:get("130000000000000011"), nil)
    t.eq(guild.channels:get("130000000000000011"), nil)
    kit.dispatch(client, "channelDelete", events.CHANNEL_DELETE)
    t.eq(client.channels:get("130000000000000009"), nil)
    t.eq(log.names(), { "guildMemberAdd", "guildMemberRemove", "threadCreate", "threadUpdate",
        "threadDelete", "channelDelete" })
end)

t.it("exports", function()
    for _, name in ipairs({ "GuildMemberEditMeOptions", "PermissionOverwriteManager",
        "PermissionOverwrites", "CategoryChannelChildManager", "GuildMemberRoleManager",
        "GuildChannelManager", "GuildMember", "AnnouncementChannel", "BaseChannel" }) do
        t.truthy(discord[name], name)
    end
    t.eq(discord.GuildMemberEditMeOptions({ nick = "a", reason = "r" }), { nick = "a", _reason = "r" })
    t.eq(discord.GuildMemberEditMeOptions("x"), {}, "an encoder never raises")
    t.eq(discord.GuildMemberEditMeOptions.fields[1], "nick")
    t.same(discord.Guild.BaseGuild, discord.BaseGuild)
end)

t.run()
