-- A small gateway-socket facade over the native handle: the client's WebSocketManager and its
-- shard objects (the native side runs the real gateway session).

local util = require("discord.util")
local enums = require("discord.enums")
local Collection = require("discord.collection")

local Status = enums.Status
local ShardStatus = enums.WebSocketShardStatus

local WebSocketShard = util.class("WebSocketShard")

function WebSocketShard.new(manager, id)
    return setmetatable({
        manager = manager,
        client = manager and manager.client,
        id = id or 0,
        status = ShardStatus.Idle,
        ping = 0,
        lastPingTimestamp = 0,
        _listeners = {},
    }, WebSocketShard)
end

function WebSocketShard:on(event, fn)
    local list = self._listeners[event]
    if list == nil then
        list = {}
        self._listeners[event] = list
    end
    list[#list + 1] = fn
    return self
end

function WebSocketShard:_emit(event, ...)
    local list = self._listeners[event]
    if list == nil then
        return false
    end
    for _, fn in ipairs(list) do
        fn(...)
    end
    return true
end

-- Records the payload; it reaches the gateway only through a handle that reports a connection.
function WebSocketShard:send(payload)
    self.lastPayload = payload
    local client = self.client
    local handle = client and client._handle
    if handle ~= nil and type(handle.connected) == "function" and handle:connected() == true then
        handle:send(payload.op, payload.d)
    end
    return self
end

function WebSocketShard:emitClose(code, reason)
    self.status = ShardStatus.Idle
    self:_emit("close", code, reason)
    return self
end
WebSocketShard.close = WebSocketShard.emitClose

function WebSocketShard:markReady()
    self.status = ShardStatus.Ready
    if self.manager then
        self.manager.status = Status.Ready
    end
    self:_emit("allReady")
    self:_emit("ready")
    return self
end

local WebSocketManager = util.class("WebSocketManager")

function WebSocketManager.new(client)
    local self = setmetatable({
        client = client,
        gateway = nil,
        shards = Collection.new(),
        status = Status.Idle,
        ping = 0,
    }, WebSocketManager)
    local id = (client and client.shardId) or 0
    self.shards:set(id, WebSocketShard.new(self, id))
    return self
end

function WebSocketManager:shard(id)
    if id == nil then
        return self.shards:first()
    end
    return self.shards:get(id)
end

function WebSocketManager:destroy()
    self.status = Status.Disconnected
    for _, shard in pairs(self.shards) do
        shard:emitClose(1000, "destroy")
    end
    return self
end

return {
    WebSocketManager = WebSocketManager,
    WebSocketShard = WebSocketShard,
    Status = Status,
    WebSocketShardStatus = ShardStatus,
    WebSocketShardEvents = enums.WebSocketShardEvents,
}
