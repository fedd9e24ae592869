-- Collectors and sweepers, with short real timers.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local SnowflakeUtil = discord.SnowflakeUtil

local GUILD = "100000000000000001"
local GENERAL = "500000000000000001"
local MESSAGE = "700000000000000001"

local function ready()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client)
    return client, handle
end

local function message(client, id, channel)
    local payload = kit.fixture("message_create")
    payload.id = id
    payload.channel_id = channel or GENERAL
    kit.dispatch(client, "messageCreate", payload)
end

local function reaction(client, event, user, emoji)
    local payload = kit.fixture("reaction_add")
    payload.user_id = user
    payload.member.user.id = user
    payload.emoji = emoji or { name = "🔥" }
    kit.dispatch(client, event, payload)
end

t.describe("collectors", function()
    t.it("max 1 stops with limit on the first item and emits end once", function()
        local client = ready()
        local collector = client.channels:get(GENERAL):createMessageCollector({ max = 1 })
        local ends = {}
        collector:on("end", function(collected, reason) ends[#ends + 1] = { collected:size(), reason } end)
        message(client, "1")
        message(client, "2")
        t.eq(ends, { { 1, "limit" } })
        t.eq(collector.ended, true)
        t.eq(collector.received, 1, "no client events after the end")
        t.eq(client:listenerCount("messageCreate"), 0)
    end)

    t.it("collects only its channel, filters, and reports ignores", function()
        local client = ready()
        local ignored = 0
        local collector = client.channels:get(GENERAL):createMessageCollector({
            filter = function(m) return m.id ~= "3" end })
        collector:on("ignore", function() ignored = ignored + 1 end)
        message(client, "1")
        message(client, "2", "500000000000000002")
        message(client, "3")
        t.eq(collector.collected:keys(), { "1" })
        t.eq(ignored, 2)
        t.eq(collector.received, 3)
        collector:stop()
        t.eq(collector.endReason, "user")
        t.is_type(collector:lastCollectedAt(), "string")
    end)

    t.it("a raising filter only ignores the item", function()
        local client = ready()
        local collector = client.channels:get(GENERAL):createMessageCollector({
            filter = function() error("bad filter") end })
        message(client, "1")
        t.eq(collector.collected:size(), 0)
        collector:stop("done")
        t.eq(collector.endReason, "done")
    end)

    t.it("a reaction collector emits create once per emoji and records every user", function()
        local client = ready()
        message(client, MESSAGE)
        local target = client.channels:get(GENERAL).messages:get(MESSAGE)
        local collector = target:createReactionCollector({})
        local creates, removes, disposes = 0, {}, 0
        collector:on("create", function() creates = creates + 1 end)
        collector:on("remove", function(r, user) removes[#removes + 1] = { r.count, user.id } end)
        collector:on("dispose", function() disposes = disposes + 1 end)
        reaction(client, "messageReactionAdd", "200000000000000001")
        reaction(client, "messageReactionAdd", "200000000000000002")
        t.eq(creates, 1)
        t.eq(collector.users:has("200000000000000001"), true)
        t.eq(collector.users:has("200000000000000002"), true)
        t.eq(collector.total, 2)
        -- the fixture message already had 2 reactions: 4 now; 3 removals leave one
        reaction(client, "messageReactionRemove", "200000000000000001")
        t.eq(disposes, 0, "the emoji is still there")
        t.eq(collector.collected:has("🔥"), true)
        reaction(client, "messageReactionRemove", "200000000000000002")
        reaction(client, "messageReactionRemove", "200000000000000003")
        reaction(client, "messageReactionRemove", "200000000000000004")
        t.eq(disposes, 1, "disposed at 0")
        t.eq(collector.collected:has("🔥"), false)
        t.eq(removes[1], { 3, "200000000000000001" })
        collector:stop()
        t.eq(client:listenerCount("messageReactionAdd"), 0)
        t.eq(client:listenerCount("messageReactionRemove"), 0)
    end)

    t.it("an interaction collector matches its criteria before the filter", function()
        local client = ready()
        local collector = discord.InteractionCollector.new(client, { channelId = GENERAL,
            customId = "ok", componentType = 2 })
        local function interaction(id, custom, channel)
            kit.dispatch(client, "interactionCreate", { id = id, type = 3, token = "t",
                channel_id = channel or GENERAL, data = { custom_id = custom, component_type = 2 },
                user = { id = "u" .. id, username = "x" } })
        end
        interaction("1", "ok")
        interaction("2", "other")
        interaction("3", "ok", "500000000000000002")
        t.eq(collector.collected:keys(), { "1" })
        t.eq(collector.users:has("u1"), true)
        t.eq(collector.total, 1)
        collector:empty()
        t.eq(collector.collected:size(), 0)
        collector:stop()
    end)
end)

t.async("a collector with a time limit ends with time and an empty collection", function(ctx)
    local client = ready()
    local collector = client.channels:get(GENERAL):createMessageCollector({ time = 50 })
    collector:on("end", ctx:wrap(function(collected, reason)
        t.eq(reason, "time")
        t.eq(collected:size(), 0)
        t.eq(client:listenerCount("messageCreate"), 0)
        ctx:done()
    end))
end)

t.async("an idle collector is kept alive by each collected item", function(ctx)
    local client = ready()
    local collector = client.channels:get(GENERAL):createMessageCollector({ idle = 80 })
    local started = os.time()
    for i = 1, 3 do
        ctx:after(40 * i, function() message(client, tostring(i)) end)
    end
    collector:on("end", ctx:wrap(function(collected, reason)
        t.eq(reason, "idle")
        t.eq(collected:size(), 3, "ended only after the items stopped")
        t.truthy(os.time() - started < 5)
        ctx:done()
    end))
end)

t.async("awaitMessages calls back with what it collected", function(ctx)
    local client = ready()
    client.channels:get(GENERAL):awaitMessages({ max = 2 }, ctx:wrap(function(err, collected)
        t.eq(err, nil)
        t.eq(collected:size(), 2)
        ctx:done()
    end))
    message(client, "1")
    message(client, "2")
end)

t.describe("sweepers", function()
    local now_ms = os.time() * 1000
    local old = SnowflakeUtil.generate(now_ms - 7200 * 1000)
    local new = SnowflakeUtil.generate(now_ms - 60 * 1000)

    t.it("sweeps messages older than the lifetime by their snowflake time", function()
        local client = ready()
        message(client, old)
        message(client, new)
        local sweeps = {}
        client:on("cacheSweep", function(text) sweeps[#sweeps + 1] = text end)
        client.sweepers.settings.messages = { lifetime = 3600 }
        t.eq(client.sweepers:sweep("messages"), 1)
        local messages = client.channels:get(GENERAL).messages
        t.eq(messages:has(old), false)
        t.eq(messages:has(new), true)
        t.eq(sweeps, { "[SWEEP] Swept 1 messages" })
        t.eq(client.sweepers.counts.messages, 1)
    end)

    t.it("sweeps only threads archived longer ago than the lifetime, from both caches", function()
        local client = ready()
        local guild = client.guilds:get(GUILD)
        local recent = os.date("!%Y-%m-%dT%H:%M:%S+00:00", os.time() - 60)
        kit.dispatch(client, "threadCreate", { id = "520", type = 11, guild_id = GUILD,
            parent_id = GENERAL, thread_metadata = { archived = true, archive_timestamp = recent } })
        kit.dispatch(client, "threadCreate", { id = "521", type = 11, guild_id = GUILD,
            parent_id = GENERAL, thread_metadata = { archived = false } })
        t.eq(client.sweepers:sweep("threads"), 1, "the fixture's thread archived in 2024")
        t.eq(client.channels:has("510000000000000001"), false)
        t.eq(guild.channels:has("510000000000000001"), false)
        t.eq(client.channels:has("520"), true)
        t.eq(client.channels:has("521"), true)
    end)

    t.it("users and members keep the bot; other jobs need a filter", function()
        local client = ready()
        local guild = client.guilds:get(GUILD)
        t.eq(client.sweepers:sweepUsers(), 2)
        t.eq(client.users:size(), 1)
        t.eq(client.sweepers:sweepGuildMembers(), 2)
        t.truthy(guild:me())
        t.eq(client.sweepers:sweepEmojis(), 0)
        t.eq(client.sweepers:sweepEmojis(function(emoji) return emoji.name == "party" end), 1)
        t.eq(client.sweepers:sweep("nothing"), 0)
        local filter = discord.Sweepers.filterByLifetime({ lifetime = 3600 })
        t.eq(filter({ createdTimestamp = now_ms - 7200000 }), true)
        t.eq(filter({ createdTimestamp = function() return now_ms end }), false)
        t.eq(filter({}), false)
    end)

    t.it("start schedules only intervals above 0", function()
        local client = kit.client({ sweepers = { messages = { interval = 0 },
            users = { interval = 1 } } })
        client.sweepers:start()
        t.eq(client.sweepers.intervals.messages, nil)
        t.truthy(client.sweepers.intervals.users)
        client.sweepers:stop()
        t.eq(client.sweepers.intervals.users, nil)
    end)
end)

t.run()
