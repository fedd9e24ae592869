-- Helpers of the sharding tests: a virtual clock in place of the sharding timers, fake shard
-- processes for a manager's spawnFn, and captures of log lines and forwarded output.
--
--   local kit = dofile(dir .. "/kit.lua")
--   local clock = kit.clock()                -- installed as discord.sharding.timers
--   local children = kit.children()          -- children.spawnFn for the manager
--   clock.advance(5500)

local kit = {}

local json = require("json")

-- A virtual clock: timers fire only when the test advances the time, in time order (then in the
-- order they were set).
function kit.clock()
    local clock = { now = 0, timers = {}, next_id = 0 }
    local function add(ms, fn, every)
        clock.next_id = clock.next_id + 1
        local at = clock.now + (tonumber(ms) or 0)
        clock.timers[clock.next_id] = { at = at, fn = fn, every = every }
        return clock.next_id
    end
    function clock.after(ms, fn)
        return add(ms, fn, nil)
    end
    function clock.every(ms, fn)
        return add(ms, fn, math.max(tonumber(ms) or 1, 1))
    end
    function clock.cancel(id)
        if id ~= nil then
            clock.timers[id] = nil
        end
    end
    local function earliest(limit)
        local best_id, best
        for id, timer in pairs(clock.timers) do
            if timer.at <= limit and (best == nil or timer.at < best.at
                or (timer.at == best.at and id < best_id)) then
                best_id, best = id, timer
            end
        end
        return best_id, best
    end
    function clock.advance(ms)
        local target = clock.now + ms
        while true do
            local id, timer = earliest(target)
            if id == nil then
                break
            end
            clock.now = timer.at
            if timer.every then
                timer.at = timer.at + timer.every
            else
                clock.timers[id] = nil
            end
            timer.fn()
        end
        clock.now = target
    end
    function clock.pending()
        local n = 0
        for _ in pairs(clock.timers) do
            n = n + 1
        end
        return n
    end
    package.loaded["discord.sharding.timers"] = clock
    return clock
end

-- Fake child processes. Each spawn records { id, at, process }; a process reads the lines the
-- test queued and records the lines the manager wrote. `auto` answers: a function(process,
-- message) run for each decoded line the manager writes.
function kit.children(clock)
    local children = { spawned = {}, by_id = {} }
    function children.spawnFn(shard)
        local process = {
            lines = {}, written = {}, alive = true, shard = shard, env = shard:environment(),
        }
        function process:read()
            return table.remove(self.lines, 1)
        end
        function process:write(line)
            self.written[#self.written + 1] = line
            if children.auto and self.alive then
                local message = json.decode(line)
                children.auto(self, message)
            end
            return self.alive
        end
        function process:running()
            return self.alive
        end
        function process:kill()
            self.alive = false
            self.killed = true
        end
        function process:exitStatus()
            return self.code, self.signal
        end
        -- Queues a line from the child (a table is encoded).
        function process:emit(message)
            local line = type(message) == "table" and json.encode(message) or message
            self.lines[#self.lines + 1] = line
        end
        function process:exit(code)
            self.alive = false
            self.code = code
        end
        function process:messages()
            local out = {}
            for i, line in ipairs(self.written) do
                out[i] = json.decode(line)
            end
            return out
        end
        local record = { id = shard.id, at = clock and clock.now or 0, process = process }
        children.spawned[#children.spawned + 1] = record
        children.by_id[shard.id] = process
        if children.on_spawn then
            children.on_spawn(process)
        end
        return process
    end
    -- The start times of one shard, or of all starts as { id, at } pairs.
    function children.times(id)
        local out = {}
        for _, record in ipairs(children.spawned) do
            if id == nil then
                out[#out + 1] = { record.id, record.at }
            elseif record.id == id then
                out[#out + 1] = record.at
            end
        end
        return out
    end
    return children
end

-- Runs fn with runtime.log captured; returns the captured { level, message } list.
function kit.capture_log(fn)
    local rt = require("runtime")
    local saved = rt.log
    local lines = {}
    rt.log = function(level, category, message)
        lines[#lines + 1] = { level = level, category = category, message = message }
    end
    local ok, err = pcall(fn)
    rt.log = saved
    if not ok then
        error(err, 0)
    end
    return lines
end

-- Runs fn with io.stdout captured; returns the written text.
function kit.capture_stdout(fn)
    local saved = io.stdout
    local parts = {}
    io.stdout = {
        write = function(self, ...)
            for i = 1, select("#", ...) do
                parts[#parts + 1] = tostring((select(i, ...)))
            end
            return self
        end,
        flush = function() end,
    }
    local ok, err = pcall(fn)
    io.stdout = saved
    if not ok then
        error(err, 0)
    end
    return table.concat(parts)
end

-- Records manager events into a list of "name:id" texts (with the extra argument, if any).
function kit.record(manager)
    local log = {}
    for _, event in ipairs({ "shardCreate", "shardReady", "shardDisconnect", "shardReconnecting",
        "shardError", "message" }) do
        manager:on(event, function(shard, extra)
            log[#log + 1] = event .. ":" .. tostring(shard.id)
                .. (extra ~= nil and (":" .. tostring(extra)) or "")
        end)
    end
    return log
end

-- Adds a shard's own events to such a list.
function kit.watch(log, shard)
    for _, event in ipairs({ "spawn", "disconnect", "death", "reconnecting", "resume" }) do
        shard:on(event, function(s) log[#log + 1] = event .. ":" .. tostring(s.id) end)
    end
end

return kit
