-- The sharding manager with fake shard processes and a virtual clock: events, restarts with
-- back-off, identify pacing, evaluations across shards and the line protocol.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local here = debug.getinfo(1, "S").source:match("^@(.*)[/\\][^/\\]*$") or "."
local kit = dofile(here .. "/kit.lua")
t.support("client_kit") -- installs the fake native module

local json = require("json")
local discord = require("discord")
local sharding = require("discord.sharding")
local ShardingManager = sharding.ShardingManager

local TOKEN = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.sharding-test-token"

-- A manager on fake children and a fresh virtual clock.
local function setup(options, plan)
    local clock = kit.clock()
    local children = kit.children(clock)
    options = options or {}
    options.spawnFn = children.spawnFn
    options.token = options.token or TOKEN
    local manager = ShardingManager.new("bot.lua", options)
    return manager, clock, children
end

-- Children that answer "eval" lines: answer(process, message) gives ok, result.
local function answering(children, answer)
    children.auto = function(process, message)
        if message.op == "eval" then
            local ok, result = answer(process, message)
            if ok ~= nil then
                process:emit({ op = "evalResult", id = message.id, ok = ok,
                    result = ok and result or nil, error = not ok and result or nil })
            end
        end
    end
end

t.describe("ShardingManager", function()
    t.it("is exported by the package", function()
        t.same(discord.ShardingManager, ShardingManager)
        t.same(discord.Shard, sharding.Shard)
        t.same(discord.ShardClientUtil, sharding.ShardClientUtil)
        t.same(discord.fetchRecommendedShardCount, ShardingManager.fetchRecommendedShardCount)
        t.same(sharding.resolveShardOptions, ShardingManager.resolveShardOptions)
    end)

    t.it("takes its options", function()
        local manager = ShardingManager.new("bot.lua", { totalShards = 4, shardList = { 1, 3 },
            respawn = false, shardArgs = { "--x" }, env = { A = "1" }, readyTimeout = 30000,
            respawnDelay = 500, silent = true, maxConcurrency = 16 })
        t.eq(manager.file, "bot.lua")
        t.eq(manager.totalShards, 4)
        t.eq(manager.respawn, false)
        t.eq(manager.timeout, 30000)
        t.eq(manager.mode, "process")
        t.eq(manager.silent, true)
        t.eq(manager.maxConcurrency, 16)
        t.eq(manager:ids(), { 1, 3 }, "planned ids before any shard exists")
        t.eq(ShardingManager.new("bot.lua", { shards = 3 }):ids(), { 0, 1, 2 })
        t.same(manager:createShard(3), manager:createShard(3))
        t.raises(function() ShardingManager.new(nil) end, "path of the bot script")
    end)

    t.it("gives each child its shard environment and a fresh key", function()
        local manager, _, children = setup({ totalShards = 2, maxConcurrency = 2,
            env = { EXTRA = 7, SHARDS = "x" } })
        manager:spawn()
        local env0, env1 = children.by_id[0].env, children.by_id[1].env
        t.eq(env0.RAVELIN_SHARD_ID, "0")
        t.eq(env1.RAVELIN_SHARD_ID, "1")
        t.eq(env1.RAVELIN_SHARD_COUNT, "2")
        t.eq(env1.SHARD_COUNT, "2")
        t.eq(env1.SHARDS, "x", "the env option overrides")
        t.eq(env1.EXTRA, "7")
        t.eq(env1.DISCORD_TOKEN, TOKEN)
        t.matches(env0.RAVELIN_SHARD_KEY, "^%x+$")
        t.eq(#env0.RAVELIN_SHARD_KEY, 32)
        t.ne(env0.RAVELIN_SHARD_KEY, env1.RAVELIN_SHARD_KEY)
        manager.shards:get(0):send({ op = "send", data = 1 })
        local sent = children.by_id[0]:messages()[1]
        t.eq(sent.key, env0.RAVELIN_SHARD_KEY, "every line carries the key")
        manager:kill()
    end)

    t.it("emits spawn, ready, death and respawn events in order", function()
        local manager, clock, children = setup({ totalShards = 1, timeout = 30000 })
        local log = kit.record(manager)
        kit.watch(log, manager:createShard(0))
        manager:spawn()
        t.eq(log, { "shardCreate:0", "spawn:0" })
        children.by_id[0]:emit({ op = "ready", shardId = 0 })
        clock.advance(25)
        t.eq(manager.shards:get(0).ready, true)
        t.eq(log, { "shardCreate:0", "spawn:0", "shardReady:0", "shardCreate:0" })
        for i = #log, 1, -1 do log[i] = nil end
        clock.advance(10000)
        children.by_id[0]:exit(0)
        local warnings = kit.capture_log(function() clock.advance(25) end)
        t.eq(log, { "disconnect:0", "death:0", "shardDisconnect:0",
            "reconnecting:0", "shardReconnecting:0", "shardCreate:0", "spawn:0", "resume:0" })
        t.eq(#warnings, 1)
        t.eq(warnings[1].level, "warn")
        t.eq(warnings[1].message, "Shard 0 exited with code 0; restarting in 0 ms")
        t.eq(#children.spawned, 2)
        t.eq(manager.shards:get(0).ready, false)
        manager:kill()
        t.eq(clock.pending() <= 2, true, "only pacing holds are left after kill")
    end)

    t.it("reports a ready timeout once and does nothing else", function()
        local manager, clock, children = setup({ totalShards = 1, timeout = 1000 })
        local log = kit.record(manager)
        manager:spawn()
        clock.advance(999)
        t.eq(log, { "shardCreate:0" })
        clock.advance(1)
        t.eq(log, { "shardCreate:0", "shardError:0:Shard ready timeout" })
        t.eq(children.by_id[0].alive, true)
        manager:kill()
    end)

    t.cases("back-off of a shard that dies before it is ready", {
        { name = "doubling up to a minute", respawnDelay = nil,
          delays = { 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000 } },
        { name = "never below respawnDelay", respawnDelay = 3000,
          delays = { 3000, 3000, 4000, 8000 } },
    }, function(case)
        local manager, clock, children = setup({ totalShards = 1,
            respawnDelay = case.respawnDelay })
        children.on_spawn = function(process) process:exit(1) end
        local warnings = kit.capture_log(function()
            manager:spawn()
            clock.advance(400000)
        end)
        local delays = {}
        for i = 1, #case.delays do
            local message = warnings[i] and warnings[i].message or ""
            t.matches(message,
                "^Shard 0 exited with code 1 before it was ready; restarting in %d+ ms$")
            delays[i] = tonumber(message:match("in (%d+) ms"))
        end
        t.eq(delays, case.delays)
        -- Each start waits for its back-off and for the identify pace of its bucket.
        local times = children.times(0)
        for i = 2, #case.delays do
            t.eq(times[i] >= times[i - 1] + 5500, true, "paced start " .. i)
            t.eq(times[i] >= times[i - 1] + 25 + case.delays[i - 1], true, "backed-off start " .. i)
        end
        manager:kill()
    end)

    t.it("resets the back-off once the shard was ready", function()
        local manager, clock, children = setup({ totalShards = 1 })
        local crash = true
        children.on_spawn = function(process)
            if crash then
                process:exit(1)
            else
                process:emit({ op = "ready", shardId = 0 })
            end
        end
        local warnings = kit.capture_log(function()
            manager:spawn()
            clock.advance(15000) -- crashes at 0, 5500 and 11000 (back-off 1, 2, 4 s)
            crash = false
            clock.advance(60000) -- the next start reports ready
            crash = true
            children.by_id[0]:exit(9)
            clock.advance(25)
            clock.advance(60000)
        end)
        local messages = {}
        for _, line in ipairs(warnings) do
            messages[#messages + 1] = line.message:match("restarting in %d+ ms") and line.message
        end
        t.eq(messages[4], "Shard 0 exited with code 9; restarting in 0 ms")
        t.eq(messages[5], "Shard 0 exited with code 1 before it was ready; restarting in 1000 ms")
        manager:kill()
    end)

    t.it("does not restart when respawn is off, and kill cancels a waiting restart", function()
        local manager, clock, children = setup({ totalShards = 2, respawn = false,
            maxConcurrency = 2 })
        manager:spawn()
        children.by_id[0]:exit(1)
        kit.capture_log(function() clock.advance(100000) end)
        t.eq(#children.spawned, 2)
        manager.respawn = true
        children.by_id[1]:exit(1)
        kit.capture_log(function() clock.advance(25) end)
        manager:kill()
        clock.advance(100000)
        t.eq(#children.spawned, 2, "the restart waiting for its back-off was cancelled")
    end)

    t.cases("start schedule", {
        { name = "max_concurrency 1", shards = 4, concurrency = 1,
          want = { { 0, 0 }, { 1, 5500 }, { 2, 11000 }, { 3, 16500 } } },
        { name = "max_concurrency 2", shards = 4, concurrency = 2,
          want = { { 0, 0 }, { 1, 0 }, { 2, 5500 }, { 3, 5500 } } },
        { name = "max_concurrency 16", shards = 18, concurrency = 16, pick = { 1, 16, 17, 18 },
          want = { { 0, 0 }, { 15, 0 }, { 16, 5500 }, { 17, 5500 } } },
        { name = "a larger delay applies", shards = 3, concurrency = 16, delay = 5000,
          want = { { 0, 0 }, { 1, 5000 }, { 2, 10000 } } },
        { name = "a smaller delay does not shorten the pace", shards = 3, concurrency = 1,
          delay = 5000, want = { { 0, 0 }, { 1, 5500 }, { 2, 11000 } } },
        { name = "behind a gateway proxy nothing is paced", shards = 3, concurrency = 1,
          proxy = true, want = { { 0, 0 }, { 1, 0 }, { 2, 0 } } },
        { name = "behind a gateway proxy the delay still applies", shards = 3, concurrency = 1,
          proxy = true, delay = 2000, want = { { 0, 0 }, { 1, 2000 }, { 2, 4000 } } },
    }, function(case)
        local native = package.loaded["_discord"]
        native.gateway_proxy = case.proxy and function() return true end or nil
        local manager, clock, children = setup({ totalShards = case.shards,
            maxConcurrency = case.concurrency })
        native.gateway_proxy = nil
        local done
        manager:spawn(case.shards, case.delay or 0, function(err, shards)
            done = { err = err, at = clock.now, size = shards:size() }
        end)
        clock.advance(60000)
        local times = children.times()
        local picked = times
        if case.pick then
            picked = {}
            for i, index in ipairs(case.pick) do
                picked[i] = times[index]
            end
        end
        t.eq(picked, case.want)
        t.eq(done.err, nil)
        t.eq(done.size, case.shards)
        t.eq(done.at, times[#times][2], "the callback follows the last start")
        manager:kill()
    end)

    t.it("paces restarts with the starts before them", function()
        local manager, clock, children = setup({ totalShards = 4, maxConcurrency = 2 })
        manager:spawn()
        clock.advance(6000)
        manager:respawnAll()
        clock.advance(20000)
        t.eq(children.times(), { { 0, 0 }, { 1, 0 }, { 2, 5500 }, { 3, 5500 },
            { 0, 11000 }, { 1, 11000 }, { 2, 16500 }, { 3, 16500 } })
        manager:kill()
    end)

    t.it("respawnAll takes a table, waits respawnDelay and spaces shards by shardDelay", function()
        local manager, clock, children = setup({ totalShards = 3, maxConcurrency = 16 })
        manager:spawn()
        clock.advance(10000)
        local log = kit.record(manager)
        manager:respawnAll({ shardDelay = 7000, respawnDelay = 1000, timeout = 5 })
        t.eq(manager.timeout, 5)
        clock.advance(30000)
        t.eq(children.times(), { { 0, 0 }, { 1, 0 }, { 2, 0 },
            { 0, 11000 }, { 1, 18000 }, { 2, 25000 } })
        t.eq(log[1], "shardReconnecting:0")
        t.eq(children.spawned[1].process.killed, true)
        manager:kill()
    end)

    t.it("uses Discord's max_concurrency when it fetched the count", function()
        local saved = package.loaded["discord.sharding.recommended"]
        local asked
        package.loaded["discord.sharding.recommended"] = {
            fetch = function(token, agent, callback)
                asked = { token = token, agent = agent }
                callback(nil, 4, { shards = 4, session_start_limit = { max_concurrency = 2 } })
            end,
        }
        local ok, err = pcall(function()
            local manager, clock, children = setup({ totalShards = "auto" })
            manager:spawn()
            clock.advance(6000)
            t.eq(asked.token, TOKEN)
            t.eq(asked.agent, "Ravelin (https://github.com/ravelin-rt/ravelin, 1.2.4)")
            t.eq(manager.totalShards, 4)
            t.eq(children.times(), { { 0, 0 }, { 1, 0 }, { 2, 5500 }, { 3, 5500 } })
            manager:kill()
            local failed
            package.loaded["discord.sharding.recommended"] = {
                fetch = function(_, _, callback) callback("boom") end,
            }
            manager = setup({ totalShards = "auto" })
            manager:spawn(function(e) failed = e end)
            t.eq(failed, "boom")
        end)
        package.loaded["discord.sharding.recommended"] = saved
        if not ok then
            error(err, 0)
        end
    end)

    t.it("refuses a fetch without a token", function()
        local got
        ShardingManager.fetchRecommendedShards(nil, function(err) got = err end)
        t.eq(got.name, "AuthenticationError")
        t.eq(got.message, "A token is required to fetch recommended shards")
        t.raises(function() ShardingManager.fetchRecommendedShardCount("", {}) end,
            "A token is required")
    end)

    t.it("places broadcastEval results by shard id", function()
        local manager, clock, children = setup({ totalShards = 3, maxConcurrency = 16 })
        local held = {}
        children.auto = function(process, message)
            if message.op == "eval" then
                t.eq(math.type(message.id), nil, "ids are strings")
                t.eq(type(message.id), "string")
                held[#held + 1] = { process = process, id = message.id }
            end
        end
        manager:spawn()
        local got
        manager:broadcastEval("return client.id", function(err, results) got = { err, results } end)
        -- Answers arrive in reverse order.
        for i = #held, 1, -1 do
            local entry = held[i]
            entry.process:emit({ op = "evalResult", id = entry.id, ok = true,
                result = entry.process.shard.id * 10 })
        end
        clock.advance(25)
        t.eq(got, { nil, { 0, 10, 20 } })
        manager:kill()
    end)

    t.it("fails the evaluations of a shard that exits", function()
        local manager, clock, children = setup({ totalShards = 3, maxConcurrency = 16,
            respawn = false })
        answering(children, function(process)
            if process.shard.id == 1 then
                return nil -- never answers
            end
            return true, process.shard.id
        end)
        manager:spawn()
        local got
        manager:broadcastEval("return 1", function(err, results) got = { err, results } end)
        clock.advance(25)
        t.eq(got, nil, "shard 1 has not answered")
        children.by_id[1]:exit(1)
        clock.advance(25)
        t.eq(got[1], "Shard process exited")
        t.eq(got[2][1], 0)
        t.eq(got[2][2], nil)
        t.eq(got[2][3], 2)
        -- A killed shard fails its pending evaluations too.
        local late
        children.auto = nil
        manager.shards:get(2):eval("return 1", function(err) late = err end)
        manager.shards:get(2):kill()
        t.eq(late, "Shard process exited")
        manager:kill()
    end)

    t.it("evaluates on one shard, reports failures and refuses a non-string script", function()
        local manager, clock, children = setup({ totalShards = 3, maxConcurrency = 16 })
        answering(children, function(process)
            if process.shard.id == 0 then
                return false, nil
            end
            return true, "from " .. process.shard.id
        end)
        manager:spawn()
        local got
        local function keep(err, results) got = { err, results } end
        manager:broadcastEval("return 1", { shard = 2 }, keep)
        clock.advance(25)
        t.eq(got, { nil, { [3] = "from 2" } })
        manager:broadcastEval("return 1", { shard = 0 }, function(err) got = err end)
        clock.advance(25)
        t.eq(got, "Shard eval failed")
        manager:broadcastEval("return 1", { shard = 9 }, keep)
        t.eq(got, { nil, {} })
        manager:broadcastEval(42, function(err) got = err end)
        t.eq(got.name, "ValidationError")
        t.eq(got.message, "ShardingManager:broadcastEval expects a Lua source string")
        t.raises(function() manager:broadcastEval({}) end, "expects a Lua source string")
        manager:kill()
    end)

    t.it("fetchClientValues evaluates a property walk", function()
        local manager, clock, children = setup({ totalShards = 2, maxConcurrency = 16 })
        local fake_client = {
            guilds = { cache = { size = function() return 5 end } },
            user = { username = "bot" },
            uptime = function(self) return self.user.username end,
        }
        answering(children, function(_, message)
            local env = setmetatable({ client = fake_client }, { __index = _G })
            return true, assert(load(message.script, "=shard-eval", "t", env))()
        end)
        manager:spawn()
        local got = {}
        manager:fetchClientValues("guilds.cache", function(err, values)
            got[1] = { err, values }
        end)
        manager:fetchClientValues("user.username", function(err, values) got[2] = values end)
        manager:fetchClientValues("uptime", function(err, values) got[3] = values end)
        manager:fetchClientValues("user.missing.deeper", function(err, values) got[4] = values end)
        clock.advance(25)
        t.eq(got[1], { nil, { 5, 5 } })
        t.eq(got[2], { "bot", "bot" })
        t.eq(got[3], { "bot", "bot" })
        t.eq(got[4], {})
        manager:kill()
    end)

    t.it("ignores malformed and op-less lines and forwards them as output", function()
        local manager, clock, children = setup({ totalShards = 1 })
        local log = kit.record(manager)
        manager:spawn()
        local child = children.by_id[0]
        for _, line in ipairs({ "plain output", "{not json", '{"no":"op"}', "[1,2]",
            '{"op":"unknown"}', '{"op":5}', '  {"op":"send","data":"hi"}  ' }) do
            child:emit(line)
        end
        local output = kit.capture_stdout(function() clock.advance(25) end)
        t.eq(output, table.concat({ "[shard 0] plain output", "[shard 0] {not json",
            '[shard 0] {"no":"op"}', "[shard 0] [1,2]", '[shard 0] {"op":"unknown"}',
            '[shard 0] {"op":5}', "" }, "\n"))
        t.eq(log, { "shardCreate:0", "message:0:hi" })
        manager.silent = true
        child:emit("quiet")
        t.eq(kit.capture_stdout(function() clock.advance(25) end), "")
        manager:kill()
    end)

    t.it("broadcasts to every shard and answers a child's respawn request", function()
        local manager, clock, children = setup({ totalShards = 2, maxConcurrency = 16 })
        manager:spawn()
        manager:broadcast({ hello = true })
        for id = 0, 1 do
            local message = children.by_id[id]:messages()[1]
            t.eq(message.op, "send")
            t.eq(message.data, { hello = true })
        end
        children.by_id[1]:emit({ op = "respawn" })
        clock.advance(6000)
        t.eq(#children.spawned, 4, "both shards restarted")
        manager:kill()
    end)
end)

t.describe("resolveShardOptions", function()
    t.cases("options", {
        { name = "a number", options = { shards = 2, shardCount = 4 }, want = { 2, 4 } },
        { name = "a list holding 3", options = { shards = { 3 } }, want = { 3, 1 } },
        { name = "a count below 1", options = { shards = 1, shardCount = 0 }, want = { 1, 1 } },
        { name = "auto counts as absent", options = { shards = "auto" }, want = {} },
        { name = "nothing", options = {}, want = {} },
        { name = "a count alone", options = { shardCount = 3 }, want = { nil, 3 } },
    }, function(case)
        local id, count = ShardingManager.resolveShardOptions(case.options)
        t.eq({ id, count }, case.want)
    end)

    t.cases("environment", {
        { name = "the Ravelin variables",
          env = { RAVELIN_SHARD_ID = "2", RAVELIN_SHARD_COUNT = "4" }, want = { 2, 4 } },
        { name = "the generic variables", env = { SHARDS = "1", SHARD_COUNT = "3" },
          want = { 1, 3 } },
        { name = "Ravelin's first", env = { RAVELIN_SHARD_ID = "2", SHARDS = "1",
          SHARD_COUNT = "3" }, want = { 2, 3 } },
        { name = "an id alone", env = { SHARDS = "5" }, want = { 5, 1 } },
        { name = "options first", env = { RAVELIN_SHARD_ID = "2" }, options = { shards = 0 },
          want = { 0, 1 } },
        { name = "not a number", env = { RAVELIN_SHARD_ID = "x" }, want = {} },
    }, function(case)
        local getenv = os.getenv
        os.getenv = function(name) return case.env[name] end
        local ok, id, count = pcall(ShardingManager.resolveShardOptions, case.options or {})
        os.getenv = getenv
        t.eq(ok, true, id)
        t.eq({ id, count }, case.want)
    end)
end)

t.run()
