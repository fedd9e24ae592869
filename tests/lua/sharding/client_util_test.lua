-- The child's side of the shard protocol: stdin only with the manager's key, lines only with
-- that key, evaluations, property fetches, messages, kill and the end of the manager's input.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")

local json = require("json")
local sharding = require("discord.sharding")
local ShardClientUtil = sharding.ShardClientUtil

local KEY = "0123456789abcdef0123456789abcdef"

-- A client-shaped table that records what the util does to it.
local function fake_client(ready)
    local client = { destroyed = 0, emitted = {}, listeners = {}, id = "c1",
        guilds = { cache = { size = function() return 3 end } } }
    function client:on(event, fn)
        self.listeners[event] = fn
    end
    function client:_emit(event, ...)
        self.emitted[#self.emitted + 1] = { event, ... }
    end
    function client:destroy()
        self.destroyed = self.destroyed + 1
    end
    function client:isReady()
        return ready == true
    end
    return client
end

-- Runs fn(io) with the environment key set to `key`, stdin and stdout captured, and the runtime's
-- timers and stop recorded; io.lines(...) feeds stdin lines, io.ended() ends stdin,
-- io.written() gives the decoded output.
local function with_child(key, fn)
    local module = package.loaded["_discord"]
    local saved = { module.listen_stdin, module.write_stdout, os.getenv, require("runtime") }
    local stdin = { listeners = 0 }
    local written = {}
    local rt = setmetatable({ stopped = 0, timers = {}, log = function() end },
        { __index = saved[4] })
    function rt.setTimeout(fn_, ms)
        rt.timers[#rt.timers + 1] = { fn = fn_, ms = ms }
    end
    function rt.stop()
        rt.stopped = rt.stopped + 1
    end
    module.listen_stdin = function(on_line, on_end)
        stdin.listeners = stdin.listeners + 1
        stdin.on_line, stdin.on_end = on_line, on_end
    end
    module.write_stdout = function(line)
        written[#written + 1] = line
        return true
    end
    os.getenv = function(name)
        if name == "RAVELIN_SHARD_KEY" then
            return key
        end
        return saved[3](name)
    end
    package.loaded.runtime = rt
    local io_ = { stdin = stdin, rt = rt }
    function io_.lines(...)
        for i = 1, select("#", ...) do
            local line = select(i, ...)
            stdin.on_line(type(line) == "table" and json.encode(line) or line)
        end
    end
    function io_.ended()
        stdin.on_end()
    end
    function io_.written()
        local out = {}
        for i, line in ipairs(written) do
            out[i] = json.decode(line)
        end
        written = {}
        return out
    end
    local ok, err = pcall(fn, io_)
    module.listen_stdin, module.write_stdout, os.getenv, package.loaded.runtime =
        saved[1], saved[2], saved[3], saved[4]
    if not ok then
        error(err, 0)
    end
end

local function keyed(message)
    message.key = KEY
    return message
end

t.describe("ShardClientUtil", function()
    t.it("reads no stdin without a key and still announces ready", function()
        with_child(nil, function(io_)
            local client = fake_client(false)
            local util = ShardClientUtil.new(client, 2, 4):listen()
            t.eq(io_.stdin.listeners, 0)
            t.eq(io_.written(), {})
            client.listeners.ready()
            t.eq(io_.written(), { { op = "ready", shardId = 2 } })
            util:listen()
            t.eq(io_.stdin.listeners, 0, "listen runs once")
        end)
        with_child("", function(io_)
            ShardClientUtil.new(fake_client(true), 1, 2):listen()
            t.eq(io_.stdin.listeners, 0, "an empty key counts as none")
            t.eq(io_.written(), { { op = "ready", shardId = 1 } }, "ready at once")
        end)
    end)

    t.it("acts only on lines that carry its key", function()
        with_child(KEY, function(io_)
            local client = fake_client(false)
            ShardClientUtil.new(client, 0, 1):listen()
            t.eq(io_.stdin.listeners, 1)
            io_.lines({ op = "eval", id = "1", script = "return 1" },
                { op = "eval", id = "2", script = "return 2", key = "wrong" },
                { op = "kill", key = KEY:upper() },
                'not json', '{"key":"' .. KEY .. '"}', keyed({ op = "unknown" }))
            t.eq(io_.written(), {})
            t.eq(client.destroyed, 0)
            io_.lines(keyed({ op = "eval", id = "3", script = "return 3" }))
            t.eq(io_.written(), { { op = "evalResult", id = "3", ok = true, result = 3 } })
        end)
    end)

    t.cases("answers", {
        { name = "eval with client and shard in scope",
          line = { op = "eval", id = "1",
                   script = "return client.id .. ':' .. shard.id .. ':' .. type(string)" },
          want = { op = "evalResult", id = "1", ok = true, result = "c1:5:table" } },
        { name = "eval that raises",
          line = { op = "eval", id = "2", script = "error('nope', 0)" },
          want = { op = "evalResult", id = "2", ok = false, error = "nope" } },
        { name = "eval that does not compile",
          line = { op = "eval", id = "3", script = "return +" },
          want_error = "^shard%-eval:1:" },
        { name = "eval of bytecode is refused",
          line = { op = "eval", id = "4", script = string.dump(function() return 1 end) },
          want_error = "binary" },
        { name = "a result JSON cannot carry",
          line = { op = "eval", id = "5", script = "return print" },
          want = { op = "evalResult", id = "5", ok = false,
                   error = "The result cannot be sent as JSON" } },
        { name = "fetch of a sized value",
          line = { op = "fetch", id = "6", prop = "guilds.cache" },
          want = { op = "evalResult", id = "6", ok = true, result = 3 } },
        { name = "fetch of a missing property",
          line = { op = "fetch", id = "7", prop = "nothing.here" },
          want = { op = "evalResult", id = "7", ok = true } },
    }, function(case)
        with_child(KEY, function(io_)
            ShardClientUtil.new(fake_client(false), 5, 6):listen()
            io_.lines(keyed(case.line))
            local out = io_.written()
            t.eq(#out, 1)
            if case.want then
                t.eq(out[1], case.want)
            else
                t.eq(out[1].ok, false)
                t.eq(out[1].id, case.line.id)
                t.matches(out[1].error, case.want_error)
            end
        end)
    end)

    t.it("hands messages to the client, destroys it on kill and respawn", function()
        with_child(KEY, function(io_)
            local client = fake_client(false)
            ShardClientUtil.new(client, 0, 1):listen()
            io_.lines(keyed({ op = "send", data = { x = 1 } }))
            t.eq(client.emitted, { { "shardMessage", { x = 1 } } })
            io_.lines(keyed({ op = "kill" }), keyed({ op = "respawn" }))
            t.eq(client.destroyed, 2)
        end)
    end)

    t.it("shuts down when the manager's input ends", function()
        with_child(KEY, function(io_)
            local client = fake_client(false)
            ShardClientUtil.new(client, 0, 1):listen()
            io_.ended()
            t.eq(client.destroyed, 1)
            t.eq(#io_.rt.timers, 1)
            io_.rt.timers[1].fn()
            t.eq(io_.rt.stopped, 1)
        end)
    end)

    t.it("evaluates and fetches locally, and asks the manager to respawn", function()
        with_child(nil, function(io_)
            local util = ShardClientUtil.new(fake_client(false), 0, 1)
            local got = {}
            util:broadcastEval("return 1 + 1", function(err, results) got[1] = { err, results } end)
            util:broadcastEval("error('x', 0)", function(err) got[2] = err end)
            util:fetchClientValues("guilds.cache", function(err, values)
                got[3] = { err, values }
            end)
            t.eq(got[1], { nil, { 2 } })
            t.eq(got[2], "x")
            t.eq(got[3], { nil, { 3 } })
            local err = t.raises(function() util:broadcastEval(7) end)
            t.eq(err.message, "ShardClientUtil:broadcastEval expects a Lua source string")
            util:respawnAll()
            t.eq(io_.written(), { { op = "respawn" } })
        end)
    end)

    t.cases("shardIdForGuildId", {
        { name = "a snowflake", id = "1000000000000000001", count = 4,
          want = (1000000000000000001 >> 22) % 4 },
        { name = "a number", id = 4194304 * 7, count = 4, want = 3 },
        { name = "count defaults to 1", id = "1000000000000000001", want = 0 },
        { name = "not numeric", id = "abc", count = 4, want = 0 },
        { name = "count below 1", id = "1000000000000000001", count = 0, want = 0 },
    }, function(case)
        t.eq(ShardClientUtil.shardIdForGuildId(case.id, case.count), case.want)
    end)

    t.it("singleton keeps one util per client", function()
        local client = fake_client(false)
        client.shardId, client.shardCount = 3, 8
        local util = ShardClientUtil.singleton(client)
        t.eq(util.id, 3)
        t.eq(util.count, 8)
        t.same(ShardClientUtil.singleton(client), util)
    end)
end)

t.describe("Client login with shard variables", function()
    t.it("attaches a util that announces ready and reads stdin only with a key", function()
        with_child(KEY, function(io_)
            local client = kit.client({ shards = 2, shardCount = 4 })
            client:login("MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.sharding-child-token")
            t.eq(client.shard.id, 2)
            t.eq(client.shard.count, 4)
            t.eq(io_.stdin.listeners, 1)
            kit.ready(client)
            t.eq(io_.written(), { { op = "ready", shardId = 2 } })
            client:destroy()
        end)
    end)
end)

t.run()
