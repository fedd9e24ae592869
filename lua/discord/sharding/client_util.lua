-- ShardClientUtil: the child's side of the shard protocol. It announces readiness to the manager
-- and, in a child the manager started, answers the manager's lines on standard input.
--
-- Invariants
--   * Standard input is read only when the environment holds the key the manager gave this
--     child (RAVELIN_SHARD_KEY); a line is acted on only when it carries that key. Without a key
--     nothing is read, and an "eval" line can never run code.
--   * The key is never logged or written anywhere.
--   * When the standard input of a managed child reaches its end (the manager is gone), the
--     client is destroyed and the process ends, so the shard never runs twice.

local util = require("discord.util")
local protocol = require("discord.sharding.protocol")

local ShardClientUtil = util.class("ShardClientUtil")

-- How long a child whose manager is gone waits for its client to close before it stops.
ShardClientUtil.OrphanExitDelay = 2000

local function native()
    local loaded = package.loaded["_discord"]
    if type(loaded) == "table" then
        return loaded
    end
    local ok, module = pcall(require, "_discord")
    return ok and type(module) == "table" and module or {}
end

local function runtime()
    local ok, rt = pcall(require, "runtime")
    return ok and type(rt) == "table" and rt or nil
end

local function log(level, message)
    local rt = runtime()
    if rt and rt.log then
        rt.log(level, "discord", message)
    end
end

function ShardClientUtil.new(client, id, count)
    local self = setmetatable({}, ShardClientUtil)
    self.client = client
    self.id = math.tointeger(tonumber(id)) or 0
    self.ids = { self.id }
    self.count = math.tointeger(tonumber(count)) or 1
    self.mode = "process"
    self.parentPort = nil
    self._started = false
    return self
end

function ShardClientUtil.singleton(client)
    if type(client) ~= "table" then
        return nil
    end
    if client.shard == nil then
        client.shard = ShardClientUtil.new(client, client.shardId, client.shardCount)
    end
    return client.shard
end

function ShardClientUtil.shardIdForGuildId(guildId, count)
    count = math.tointeger(tonumber(count or 1))
    if count == nil or count < 1 then
        return 0
    end
    local text = tostring(guildId)
    if not text:match("^%d+$") then
        return 0
    end
    local id = math.tointeger(tonumber(text))
    if id == nil then
        return 0
    end
    return (id >> 22) % count
end

-- Writes a message as one line to standard output.
function ShardClientUtil:send(message)
    local line, err = protocol.encode(message)
    if line == nil then
        log("error", "Shard message could not be encoded: " .. tostring(err))
        return false
    end
    local write = native().write_stdout
    if type(write) == "function" then
        return write(line)
    end
    io.stdout:write(line, "\n")
    io.stdout:flush()
    return true
end

function ShardClientUtil:_announceReady()
    self:send({ op = "ready", shardId = self.id })
end

-- Runs Lua source with `client` and `shard` in scope (other names from the global table);
-- returns ok and the result or the error text.
function ShardClientUtil:_evaluate(script)
    if type(script) ~= "string" then
        return false, "Shard eval expects a Lua source string"
    end
    local env = setmetatable({ client = self.client, shard = self }, { __index = _G })
    local chunk, err = load(script, "=shard-eval", "t", env)
    if chunk == nil then
        return false, tostring(err)
    end
    local ok, result = xpcall(chunk, function(e)
        return type(e) == "string" and e or tostring(e)
    end)
    if not ok then
        return false, result
    end
    return true, result
end

function ShardClientUtil:_reply(id, ok, result)
    local message = { op = "evalResult", id = id, ok = ok }
    if ok then
        message.result = result
    else
        message.error = tostring(result)
    end
    local kind = type(result)
    if (ok and (kind == "function" or kind == "userdata" or kind == "thread"))
        or protocol.encode(message) == nil then
        message = { op = "evalResult", id = id, ok = false,
            error = "The result cannot be sent as JSON" }
    end
    self:send(message)
end

local Handlers = {}

function Handlers.eval(self, message)
    self:_reply(message.id, self:_evaluate(message.script))
end

function Handlers.fetch(self, message)
    local ok, result = pcall(protocol.walkProperty, self.client, message.prop)
    if not ok then
        result = tostring(result)
    end
    self:_reply(message.id, ok, result)
end

function Handlers.kill(self)
    self.client:destroy()
end

Handlers.respawn = Handlers.kill

function Handlers.send(self, message)
    self.client:_emit("shardMessage", message.data)
end

-- Handles one line from the manager: only a protocol message carrying this child's key.
function ShardClientUtil:_handleLine(line)
    if self._key == nil then
        return
    end
    local message = protocol.decode(line)
    if message == nil or message.key ~= self._key then
        return
    end
    local handler = protocol.ParentOps[message.op] and Handlers[message.op]
    if handler then
        handler(self, message)
    end
end

-- The manager is gone: the client closes its session and the process ends.
function ShardClientUtil:_onInputEnd()
    log("warn", "Shard " .. tostring(self.id) .. ": the sharding manager is gone; shutting down")
    pcall(self.client.destroy, self.client)
    local rt = runtime()
    if rt and rt.setTimeout and rt.stop then
        rt.setTimeout(function() rt.stop() end, ShardClientUtil.OrphanExitDelay)
    end
end

-- Once: reads the manager's lines when this child has a key, and announces "ready" on the
-- client's ready event (at once when the client is ready already). Returns the util.
function ShardClientUtil:listen()
    if self._started then
        return self
    end
    self._started = true
    local key = os.getenv(protocol.KeyVariable)
    if key ~= nil and key ~= "" then
        self._key = key
        local listen = native().listen_stdin
        if type(listen) == "function" then
            listen(function(line) self:_handleLine(line) end,
                function() self:_onInputEnd() end)
        end
    end
    local client = self.client
    if type(client.on) == "function" then
        client:on("ready", function() self:_announceReady() end)
    end
    if type(client.isReady) == "function" and client:isReady() then
        self:_announceReady()
    end
    return self
end

function ShardClientUtil:broadcastEval(script, callback)
    if type(script) ~= "string" then
        local errors = require("discord.errors")
        local err = errors.ValidationError.new(
            "ShardClientUtil:broadcastEval expects a Lua source string",
            { path = "ShardClientUtil:broadcastEval" })
        if callback ~= nil then
            return callback(err)
        end
        error(err, 2)
    end
    local ok, result = self:_evaluate(script)
    if callback ~= nil then
        if ok then
            callback(nil, { result })
        else
            callback(result)
        end
    end
    return self
end

function ShardClientUtil:fetchClientValues(prop, callback)
    local ok, result = pcall(protocol.walkProperty, self.client, prop)
    if callback ~= nil then
        if ok then
            callback(nil, { result })
        else
            callback(tostring(result))
        end
    end
    return self
end

function ShardClientUtil:respawnAll()
    self:send({ op = "respawn" })
    return self
end

return ShardClientUtil
