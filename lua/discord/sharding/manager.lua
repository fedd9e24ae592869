-- ShardingManager: runs one bot script as several shard processes. It plans the shard ids (a
-- count, an explicit list, or "auto" from Discord's recommendation), starts each shard through a
-- start queue that paces identifies per bucket, restarts shards that end, and gathers answers
-- from all of them (`broadcastEval`, `fetchClientValues`).
--
-- Invariants
--   * `shards` maps each shard id to its one `Shard`; `createShard` never makes a second.
--   * `broadcastEval` calls back exactly once, after every target answered or failed.
--   * The identify bucket size is Discord's max_concurrency when "auto" fetched it, else the
--     `maxConcurrency` option, else 1. Behind a gateway proxy starts are not paced.

local util = require("discord.util")
local Collection = require("discord.collection")
local events = require("discord.sharding.events")
local protocol = require("discord.sharding.protocol")
local StartQueue = require("discord.sharding.start_queue")

local ShardingManager = util.class("ShardingManager")

ShardingManager.UserAgent = "Ravelin (https://github.com/ravelin-rt/ravelin, 1.2.4)"

local function positive_integer(value)
    local n = math.tointeger(tonumber(value))
    if n ~= nil and n >= 1 then
        return n
    end
    return nil
end

-- A gateway proxy (KILN_DISCORD_GATEWAY_PROXY=1 with KILN_DISCORD_GATEWAY) holds the real
-- connections and paces their identifies; shards behind it start without waiting for a bucket.
local function behind_gateway_proxy()
    local ok, native = pcall(require, "_discord")
    return ok and type(native) == "table" and type(native.gateway_proxy) == "function"
        and native.gateway_proxy() == true
end

local function validation(message, path)
    local errors = require("discord.errors")
    return errors.ValidationError.new(message, { path = path })
end

function ShardingManager.new(file, options)
    if type(file) ~= "string" or file == "" then
        error(validation("ShardingManager expects the path of the bot script",
            "ShardingManager.new"), 2)
    end
    options = type(options) == "table" and options or {}
    local self = setmetatable({}, ShardingManager)
    self.file = file
    self.token = options.token or os.getenv("DISCORD_TOKEN")
    self.totalShards = options.totalShards or options.shardCount or options.shards or 1
    self.shardList = options.shardList
    self.respawn = options.respawn ~= false
    self.spawnFn = options.spawnFn
    self.shardArgs = options.shardArgs or {}
    self.env = options.env or {}
    self.timeout = options.timeout or options.readyTimeout
    self.respawnDelay = options.respawnDelay
    self.mode = options.mode or "process"
    self.silent = options.silent == true
    self.execArgv = options.execArgv or {}
    self.maxConcurrency = positive_integer(options.maxConcurrency)
    self.shards = Collection.new()
    self._listeners = {}
    self._queue = StartQueue.new(self.maxConcurrency or 1)
    if behind_gateway_proxy() then
        self._queue.pace = 0
    end
    return self
end

function ShardingManager:on(event, fn)
    return events.on(self, event, fn)
end

function ShardingManager:_emit(event, ...)
    return events.emit(self, event, ...)
end

function ShardingManager:createShard(id)
    local shard = self.shards:get(id)
    if shard == nil then
        local Shard = require("discord.sharding.shard")
        shard = Shard.new(self, id)
        self.shards:set(id, shard)
    end
    return shard
end

local function planned_ids(self, count)
    local ids = {}
    if type(self.shardList) == "table" and #self.shardList > 0 then
        for i, id in ipairs(self.shardList) do
            ids[i] = id
        end
        return ids
    end
    count = positive_integer(count)
    for id = 0, (count or 0) - 1 do
        ids[#ids + 1] = id
    end
    return ids
end

-- The ids of the created shards in order; before any, the planned ids.
function ShardingManager:ids()
    local ids = {}
    for _, id in ipairs(self.shards:keys()) do
        ids[#ids + 1] = id
    end
    if #ids == 0 then
        ids = planned_ids(self, self.totalShards)
    end
    table.sort(ids, function(a, b) return (tonumber(a) or 0) < (tonumber(b) or 0) end)
    return ids
end

local function sorted_shards(self)
    local list = {}
    for _, id in ipairs(self:ids()) do
        local shard = self.shards:get(id)
        if shard ~= nil then
            list[#list + 1] = shard
        end
    end
    return list
end

-- Queues a start of shard `id` (see StartQueue); a later push of the same id replaces it.
function ShardingManager:_queueStart(id, run, gap)
    self._queue:push(id, run, gap)
end

function ShardingManager:_unqueue(id)
    self._queue:remove(id)
end

function ShardingManager:_isQueued(id)
    return self._queue:has(id)
end

local function fail(callback, err, level)
    if callback ~= nil then
        callback(err)
        return
    end
    error(err, level + 1)
end

function ShardingManager:_spawnShards(count, delay, callback)
    local total = positive_integer(count)
    if total == nil then
        return fail(callback, validation("The shard count must be a positive integer or \"auto\"",
            "ShardingManager:spawn"), 3)
    end
    self.totalShards = total
    self._queue:setConcurrency(self._fetchedConcurrency or self.maxConcurrency or 1)
    local ids = planned_ids(self, total)
    local remaining = #ids
    for _, id in ipairs(ids) do
        local shard = self:createShard(id)
        self._queue:push(id, function()
            shard:spawn()
            remaining = remaining - 1
            if remaining == 0 and callback ~= nil then
                callback(nil, self.shards)
            end
        end, delay)
    end
    return self.shards
end

-- Starts the shards: `amount` (default totalShards; "auto" asks Discord), `delay` ms between
-- starts (identify pacing applies in any case); callback(err, shards) after the last start.
function ShardingManager:spawn(amount, delay, callback)
    if type(amount) == "function" then
        amount, delay, callback = nil, nil, amount
    elseif type(delay) == "function" then
        delay, callback = nil, delay
    end
    if type(amount) == "table" then
        amount, delay = amount.amount, amount.delay
    end
    if amount == nil then
        amount = self.totalShards
    end
    delay = tonumber(delay) or 0
    if amount == "auto" then
        ShardingManager.fetchRecommendedShards(self.token, function(err, count, data)
            if err ~= nil then
                return fail(callback, err, 1)
            end
            local limit = type(data) == "table" and data.session_start_limit
            self._fetchedConcurrency = type(limit) == "table"
                and positive_integer(limit.max_concurrency) or nil
            self:_spawnShards(count, delay, callback)
        end)
        return self.shards
    end
    return self:_spawnShards(amount, delay, callback)
end

function ShardingManager:broadcast(message)
    for _, shard in ipairs(sorted_shards(self)) do
        shard:send({ op = "send", data = message })
    end
    return self
end

-- Runs the script in every shard (or only in options.shard); callback(firstError, results) with
-- each result at position shard id + 1.
function ShardingManager:broadcastEval(script, options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    if type(script) ~= "string" then
        return fail(callback, validation(
            "ShardingManager:broadcastEval expects a Lua source string",
            "ShardingManager:broadcastEval"), 2)
    end
    options = type(options) == "table" and options or {}
    local targets
    if options.shard ~= nil then
        local shard = self.shards:get(options.shard)
            or self.shards:get(math.tointeger(tonumber(options.shard)))
        targets = { shard }
    else
        targets = sorted_shards(self)
    end
    local results = {}
    if #targets == 0 then
        if callback ~= nil then
            callback(nil, results)
        end
        return self
    end
    local remaining, first_error = #targets, nil
    for _, shard in ipairs(targets) do
        shard:eval(script, function(err, result)
            if err ~= nil and first_error == nil then
                first_error = err
            end
            local position = (math.tointeger(tonumber(shard.id)) or 0) + 1
            results[position] = result
            remaining = remaining - 1
            if remaining == 0 and callback ~= nil then
                callback(first_error, results)
            end
        end)
    end
    return self
end

function ShardingManager:fetchClientValues(prop, callback)
    if type(prop) ~= "string" then
        return fail(callback, validation(
            "ShardingManager:fetchClientValues expects a property name",
            "ShardingManager:fetchClientValues"), 2)
    end
    return self:broadcastEval(protocol.propertyScript(prop), nil, callback)
end

-- Restarts every shard in id order: each after `respawnDelay` ms (else the manager's, else 0),
-- and with `shardDelay` above 0 one after another that many ms apart. Also takes one table
-- { shardDelay, respawnDelay, timeout }; a numeric timeout replaces the manager's.
function ShardingManager:respawnAll(shardDelay, respawnDelay, timeout)
    if type(shardDelay) == "table" then
        local options = shardDelay
        shardDelay, respawnDelay = options.shardDelay, options.respawnDelay
        timeout = options.timeout
    end
    if type(timeout) == "number" then
        self.timeout = timeout
    end
    local delay = tonumber(respawnDelay) or tonumber(self.respawnDelay) or 0
    local gap = tonumber(shardDelay) or 0
    for _, shard in ipairs(sorted_shards(self)) do
        shard:respawn(delay, gap > 0 and gap or nil)
    end
    return self.shards
end

function ShardingManager:kill()
    for _, shard in ipairs(sorted_shards(self)) do
        shard:kill()
    end
    self._queue:clear()
    return self
end

-- GET /gateway/bot on the REST base of the client handles; callback(err) or
-- callback(nil, shard count, decoded body).
function ShardingManager.fetchRecommendedShards(token, callback)
    if type(token) ~= "string" or token == "" then
        local errors = require("discord.errors")
        return fail(callback, errors.AuthenticationError.new(
            "A token is required to fetch recommended shards",
            { path = "ShardingManager.fetchRecommendedShards" }), 2)
    end
    local recommended = require("discord.sharding.recommended")
    return recommended.fetch(token, ShardingManager.UserAgent, callback)
end

function ShardingManager.fetchRecommendedShardCount(token, options, callback)
    if type(options) == "function" then
        callback = options
    end
    return ShardingManager.fetchRecommendedShards(token, callback)
end

function ShardingManager.resolveShardOptions(options)
    return require("discord.client").resolveShard(options)
end

return ShardingManager
