-- Shard: one shard process of a sharding manager. It starts the process (`rvl run <script>` with
-- the shard's environment, or what the manager's spawnFn returns), reads the child's lines every
-- 25 ms, answers evaluations, forwards the child's other output, and restarts the process when it
-- ends.
--
-- Invariants
--   * Every line sent to the child carries the child's key; the key is in no log line.
--   * A pending evaluation is answered exactly once: by its "evalResult", or with "Shard process
--     exited" when the process ends or is killed first.
--   * A process that keeps dying before it reports ready is restarted after 1, 2, 4 ... s (at most
--     60 s, never less than the manager's respawnDelay); the count resets once it was ready.
--   * Every start, and every restart, goes through the manager's start queue (identify pacing).

local util = require("discord.util")
local events = require("discord.sharding.events")
local protocol = require("discord.sharding.protocol")

local Shard = util.class("Shard")

Shard.DrainInterval = 25
Shard.BackoffBase = 1000
Shard.BackoffMax = 60000

local function timers()
    return require("discord.sharding.timers")
end

local function native()
    local loaded = package.loaded["_discord"]
    if type(loaded) == "table" then
        return loaded
    end
    local ok, module = pcall(require, "_discord")
    return ok and type(module) == "table" and module or {}
end

local function log(level, message)
    local ok, rt = pcall(require, "runtime")
    if ok and type(rt) == "table" and rt.log then
        rt.log(level, "discord", message)
    else
        io.stderr:write("[" .. level .. "] [discord] " .. message .. "\n")
    end
end

local function copy_list(list)
    local out = {}
    if type(list) == "table" then
        for i, value in ipairs(list) do
            out[i] = value
        end
    end
    return out
end

local function new_key()
    local make = native().shard_key
    if type(make) ~= "function" then
        local errors = require("discord.errors")
        error(errors.RuntimeError.new("No secure random generator for the shard key",
            { path = "Shard:spawn" }), 3)
    end
    return make()
end

function Shard.new(manager, id)
    local self = setmetatable({}, Shard)
    self.manager = manager
    self.id = id
    self.ready = false
    self.process = nil
    self.silent = manager.silent == true
    self.args = copy_list(manager.shardArgs)
    self.execArgv = copy_list(manager.execArgv)
    self.env = manager.env
    self.worker = nil
    self._pending = {}
    self._nextId = 1
    self._exited = false
    self._readyTimer = nil
    self._drain = nil
    self._respawnTimer = nil
    self._respawning = false
    self._crashes = 0
    self._listeners = {}
    return self
end

function Shard:on(event, fn)
    return events.on(self, event, fn)
end

function Shard:_emit(event, ...)
    return events.emit(self, event, ...)
end

-- The environment of the child process: the shard id and count, the manager's token, the
-- manager's `env` entries, and the child's key.
function Shard:environment()
    local manager = self.manager
    local id, count = tostring(self.id), tostring(manager.totalShards)
    local env = {
        RAVELIN_SHARD_ID = id,
        SHARDS = id,
        RAVELIN_SHARD_COUNT = count,
        SHARD_COUNT = count,
        DISCORD_TOKEN = manager.token,
    }
    if type(manager.env) == "table" then
        for name, value in pairs(manager.env) do
            env[tostring(name)] = tostring(value)
        end
    end
    env[protocol.KeyVariable] = self._key
    return env
end

local function running(process)
    if process == nil then
        return false
    end
    if type(process.running) ~= "function" then
        return true
    end
    return process:running() == true
end

local function start_process(self)
    local module = native()
    local exe = module.exe_path and module.exe_path()
    if exe == nil or exe == "" then
        local ok, rt = pcall(require, "runtime")
        exe = ok and rt.exePath and rt.exePath() or nil
    end
    local args = { "run", self.manager.file }
    for _, arg in ipairs(self.args) do
        args[#args + 1] = tostring(arg)
    end
    local process, err
    if exe ~= nil and exe ~= "" and module.spawn_process then
        process, err = module.spawn_process({ file = exe, args = args, env = self:environment() })
    end
    if process == nil then
        local errors = require("discord.errors")
        error(errors.RuntimeError.new(err or "Failed to spawn shard process",
            { path = "Shard:spawn" }), 3)
    end
    return process
end

-- Starts the process unless one runs. Raises a RuntimeError when it cannot be started.
function Shard:spawn()
    if running(self.process) then
        return self
    end
    self.ready = false
    self._exited = false
    self._deathReported = false
    self._wasReady = false
    self._key = new_key()
    local spawnFn = self.manager.spawnFn
    local process
    if type(spawnFn) == "function" then
        process = spawnFn(self)
        if process == nil then
            local errors = require("discord.errors")
            error(errors.RuntimeError.new("Failed to spawn shard process",
                { path = "Shard:spawn" }), 2)
        end
    else
        process = start_process(self)
    end
    self.process = process
    self:_startDrain()
    local timeout = tonumber(self.manager.timeout)
    if timeout ~= nil and timeout > 0 then
        timers().cancel(self._readyTimer)
        self._readyTimer = timers().after(timeout, function()
            self._readyTimer = nil
            if not self.ready and self.process == process then
                self.manager:_emit("shardError", self, "Shard ready timeout")
            end
        end)
    end
    self.manager:_emit("shardCreate", self)
    self:_emit("spawn", self)
    return self
end

function Shard:_startDrain()
    if self._drain ~= nil then
        return
    end
    self._drain = timers().every(Shard.DrainInterval, function()
        self:_drainOnce()
    end)
end

function Shard:_stopDrain()
    timers().cancel(self._drain)
    self._drain = nil
end

-- One tick of the drain: the child's lines, then its end.
function Shard:_drainOnce()
    local process = self.process
    if process == nil then
        self:_stopDrain()
        return
    end
    self:_readLines()
    if self.process == process and not running(process) then
        self:_readLines()
        if self.process == process then
            self:_onExit(process)
        end
    end
end

-- Handles every line the child has written so far.
function Shard:_readLines()
    local process = self.process
    while process ~= nil and self.process == process do
        local line = process:read()
        if line == nil then
            return
        end
        self:_handleLine(line)
    end
end

function Shard:_forward(line)
    if self.manager.silent then
        return
    end
    io.stdout:write("[shard " .. tostring(self.id) .. "] " .. line .. "\n")
    io.stdout:flush()
end

local LineHandlers = {}

function LineHandlers.ready(self)
    self.ready = true
    self._wasReady = true
    self._crashes = 0
    timers().cancel(self._readyTimer)
    self._readyTimer = nil
    self.manager:_emit("shardReady", self)
    self.manager:_emit("shardCreate", self)
end

function LineHandlers.evalResult(self, message)
    local id = message.id ~= nil and tostring(message.id) or nil
    local callback = id ~= nil and self._pending[id] or nil
    if callback == nil then
        return
    end
    self._pending[id] = nil
    if message.ok == false then
        local text = message.error
        if type(text) ~= "string" or text == "" then
            text = "Shard eval failed"
        end
        events.call("Shard eval callback", callback, text, nil)
    else
        events.call("Shard eval callback", callback, nil, message.result)
    end
end

function LineHandlers.send(self, message)
    self.manager:_emit("message", self, message.data)
end

function LineHandlers.respawn(self)
    self.manager:respawnAll()
end

function Shard:_handleLine(line)
    local message = protocol.decode(line)
    local handler = message ~= nil and protocol.ChildOps[message.op] and LineHandlers[message.op]
    if not handler then
        self:_forward(line)
        return
    end
    handler(self, message)
end

function Shard:_failPending(reason)
    local pending = self._pending
    self._pending = {}
    local ids = {}
    for id in pairs(pending) do
        ids[#ids + 1] = id
    end
    table.sort(ids, function(a, b) return (tonumber(a) or 0) < (tonumber(b) or 0) end)
    for _, id in ipairs(ids) do
        events.call("Shard eval callback", pending[id], reason, nil)
    end
end

local function describe_exit(process)
    if type(process.exitStatus) ~= "function" then
        return "exited"
    end
    local code, signal = process:exitStatus()
    if code ~= nil then
        return "exited with code " .. tostring(code)
    end
    if signal ~= nil then
        return "was ended by signal " .. tostring(signal)
    end
    return "exited"
end

-- The wait before restarting a process that ended: the manager's respawnDelay after a ready
-- run, else a back-off that doubles with each start-up crash.
function Shard:_restartDelay()
    local floor = tonumber(self.manager.respawnDelay) or 0
    if self._crashes == 0 then
        return floor
    end
    local delay = Shard.BackoffBase * 2 ^ (self._crashes - 1)
    if delay > Shard.BackoffMax then
        delay = Shard.BackoffMax
    end
    return math.tointeger(math.max(delay, floor)) or math.floor(math.max(delay, floor))
end

function Shard:_onExit(process)
    self:_stopDrain()
    timers().cancel(self._readyTimer)
    self._readyTimer = nil
    local how = describe_exit(process)
    local wasReady = self._wasReady
    if type(process.kill) == "function" then
        process:kill() -- closes the pipes of the ended process
    end
    self.process = nil
    self._exited = true
    self.ready = false
    self._deathReported = true
    if not wasReady then
        self._crashes = self._crashes + 1
    end
    self:_failPending("Shard process exited")
    self:_emit("disconnect", self)
    self:_emit("death", self)
    self.manager:_emit("shardDisconnect", self)
    if self.manager.respawn == false or self._respawning or self.process ~= nil
        or self._respawnTimer ~= nil or self.manager:_isQueued(self.id) then
        return
    end
    local delay = self:_restartDelay()
    log("warn", "Shard " .. tostring(self.id) .. " " .. how
        .. (wasReady and "" or " before it was ready") .. "; restarting in "
        .. tostring(delay) .. " ms")
    self:respawn(delay)
end

-- Writes the message as one line to the child (with the child's key), then reads what the child
-- has written. False without a process or when the write fails.
function Shard:send(message)
    local process = self.process
    if process == nil then
        return false
    end
    local out = {}
    if type(message) == "table" then
        for name, value in pairs(message) do
            out[name] = value
        end
    end
    out.key = self._key
    local line = protocol.encode(out)
    if line == nil then
        return false
    end
    local ok = process:write(line)
    self:_readLines()
    return ok ~= false
end

-- Runs Lua source in the child; callback(err, result) once its answer arrives.
function Shard:eval(script, callback)
    local id = tostring(self._nextId)
    self._nextId = self._nextId + 1
    if type(callback) == "function" then
        self._pending[id] = callback
    end
    if not self:send({ op = "eval", id = id, script = script }) then
        local pending = self._pending[id]
        self._pending[id] = nil
        if pending ~= nil then
            events.call("Shard eval callback", pending, "Shard process is not running", nil)
        end
    end
    return self
end

function Shard:fetchClientValue(prop, callback)
    return self:eval(protocol.propertyScript(prop), callback)
end

-- Ends the process without a restart; pending evaluations fail.
function Shard:kill()
    timers().cancel(self._readyTimer)
    self._readyTimer = nil
    self:_stopDrain()
    if not self._respawning then
        timers().cancel(self._respawnTimer)
        self._respawnTimer = nil
        self.manager:_unqueue(self.id)
    end
    local process = self.process
    self.process = nil
    if process ~= nil and type(process.kill) == "function" then
        process:kill()
    end
    self.ready = false
    self._exited = true
    self:_failPending("Shard process exited")
    if process ~= nil and not self._deathReported then
        self._deathReported = true
        self:_emit("death", self)
    end
    return self
end

-- Restarts the process through the manager's start queue, after `delay` ms when above 0.
-- `gap` keeps the next start that many ms behind this one.
function Shard:respawn(delay, gap)
    delay = tonumber(delay) or 0
    timers().cancel(self._respawnTimer)
    self._respawnTimer = nil
    if delay > 0 then
        self._respawnTimer = timers().after(delay, function()
            self._respawnTimer = nil
            self.manager:_queueStart(self.id, function() self:_respawnNow() end, gap)
        end)
        return self
    end
    self.manager:_queueStart(self.id, function() self:_respawnNow() end, gap)
    return self
end

function Shard:_respawnNow()
    self:_emit("reconnecting", self)
    self.manager:_emit("shardReconnecting", self)
    self._respawning = true
    local ok, err = pcall(function()
        self:kill()
        self:spawn()
    end)
    self._respawning = false
    if not ok then
        error(err, 0)
    end
    self:_emit("resume", self)
end

return Shard
