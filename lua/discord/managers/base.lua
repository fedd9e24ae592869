-- CachedManager: the base of every manager. A manager holds one kind of structure in its `cache`
-- (a Collection keyed by id strings), wraps API objects into that structure with `_add`, and
-- carries the REST operations for that kind of Discord resource.
--
-- Invariants
--   * An entry is stored once, under the string form of its id; `get`/`has`/`delete` accept a
--     number too.
--   * A manager whose class the client's `makeCache` limits keeps at most `maxSize` entries:
--     each addition over the limit evicts the entries stored longest ago, never the one just
--     added, the bot's own user or member, or an entry `keepOverLimit` keeps. `maxSize` 0 keeps
--     nothing but those (events still wrap and emit their structures).
--   * `fetch` of a cached id with a callback calls back before returning and sends nothing
--     (unless `force` where a manager supports it).

local Collection = require("discord.collection")
local util = require("discord.util")
local structures = require("discord.structures.base")
local classOf = structures.classOf

local CachedManager = {}
CachedManager.__index = CachedManager
CachedManager.__name = "CachedManager"

local function manager_tostring(self)
    return "CachedManager(" .. tostring(self.cache and self.cache._size or 0) .. ")"
end
local function manager_pairs(self)
    return next, self.cache._map, nil
end
local function manager_len(self)
    return self.cache._size
end

CachedManager.__tostring = manager_tostring
CachedManager.__pairs = manager_pairs
CachedManager.__len = manager_len

setmetatable(CachedManager, {
    __call = function(class, ...) return class.new(...) end,
    __tostring = function() return "CachedManager" end,
})

-- Caches that makeCache may not limit: the library itself looks guilds, channels and roles up.
CachedManager.Unlimited = { GuildManager = true, ChannelManager = true, RoleManager = true }

-- The string key of an id (numbers are written as integers).
local function key_of(id)
    local kind = type(id)
    if kind == "string" then
        return id
    elseif kind == "number" then
        local integer = math.tointeger(id)
        if integer then
            return string.format("%d", integer)
        end
        return tostring(id)
    end
    return nil
end
CachedManager.key_of = key_of

-- Makes a manager class: a subclass of base (CachedManager by default) with its own name.
function CachedManager.extend(name, parent)
    parent = parent or CachedManager
    local class = { __name = name }
    class.__index = class
    class.__tostring = rawget(parent, "__tostring") or manager_tostring
    class.__pairs = manager_pairs
    class.__len = manager_len
    class.__managerName = name
    return setmetatable(class, {
        __index = parent,
        __call = function(self, ...) return self.new(...) end,
        __tostring = function() return name end,
    })
end

-- Sets up the fields every manager has. `name` is the class name makeCache is asked about.
function CachedManager.init(self, client, holds, name)
    self.client = client
    self.holds = holds
    local maxSize, keepOverLimit
    name = name or self.__managerName
    if client ~= nil and not CachedManager.Unlimited[name] then
        local Options = require("discord.client.options")
        maxSize, keepOverLimit = Options.cacheSettings(client.options, name)
    end
    self.cache = Collection.new()
    if maxSize ~= nil then
        self:setLimit(maxSize, keepOverLimit)
    end
    return self
end

function CachedManager.new(client, holds)
    local self = setmetatable({}, CachedManager)
    return CachedManager.init(self, client, holds, "CachedManager")
end

-- Sets a size limit after construction (the message manager's channel limit). Insertion order
-- is kept beside the cache in two dense arrays from `_head` to `_tail`: the keys and the entries
-- stored under them. Trimming evicts from the head; a slot whose entry is no longer the cached
-- one (removed, or replaced, which queues the key again as new) is skipped.
function CachedManager:setLimit(maxSize, keepOverLimit)
    if maxSize == nil then
        self.maxSize = nil
        self._keys, self._entries = nil, nil
        return self
    end
    self.maxSize = math.max(0, math.floor(maxSize))
    self.keepOverLimit = keepOverLimit or self.keepOverLimit
    if self._keys == nil then
        local keys, entries, tail = {}, {}, 0
        for key, entry in pairs(self.cache) do
            tail = tail + 1
            keys[tail] = key
            entries[tail] = entry
        end
        self._keys, self._entries, self._head, self._tail = keys, entries, 1, tail
    end
    self:_trim(nil)
    return self
end
---------------------------------------------------------------------------------------------------
-- Entries
---------------------------------------------------------------------------------------------------

function CachedManager:resolveId(x)
    if type(x) == "table" then
        return x.id
    end
    return x
end

function CachedManager:resolve(x)
    if type(x) == "table" then
        local id = self:resolveId(x)
        if id ~= nil then
            return self:get(id) or x
        end
        return x
    end
    return self:get(x)
end

-- Whether an entry stays whatever the limit: the bot's own user or member, or one the
-- keepOverLimit option keeps.
function CachedManager:_keeps(entry, key)
    if self._keepsSelf then
        local client = self.client
        local me = client and rawget(client, "user")
        if me ~= nil and key == me.id then
            return true
        end
    end
    local keep = self.keepOverLimit
    if keep ~= nil then
        local ok, result = pcall(keep, entry, key, self.cache)
        return ok and result == true
    end
    return false
end

-- Evicts the oldest entries (not `kept`, not protected) until the cache is within maxSize.
function CachedManager:_trim(kept)
    local maxSize = self.maxSize
    local cache = self.cache
    local keys, entries = self._keys, self._entries
    if maxSize == nil or keys == nil or cache._size <= maxSize then
        return
    end
    local map = cache._map
    local head, tail = self._head, self._tail
    local kept_slots
    while cache._size > maxSize and head <= tail do
        local key, entry = keys[head], entries[head]
        keys[head], entries[head] = nil, nil
        head = head + 1
        if key ~= nil and map[key] == entry then
            if key == kept or self:_keeps(entry, key) then
                kept_slots = kept_slots or {}
                kept_slots[#kept_slots + 1] = { key, entry }
            else
                map[key] = nil
                cache._size = cache._size - 1
            end
        end
    end
    if kept_slots ~= nil then
        for _, slot in ipairs(kept_slots) do
            tail = tail + 1
            keys[tail], entries[tail] = slot[1], slot[2]
        end
    end
    self._head, self._tail = head, tail
    self:_compact()
end

-- Moves the live part of the insertion arrays back to index 1 once the evicted front is larger
-- than it, so they stay dense.
function CachedManager:_compact()
    local head, tail = self._head, self._tail
    if head <= 64 or head <= tail - head then
        return
    end
    local keys, entries = self._keys, self._entries
    local count = tail - head + 1
    if count > 0 then
        table.move(keys, head, tail, 1)
        table.move(entries, head, tail, 1)
    end
    for index = math.max(count + 1, head), tail do
        keys[index], entries[index] = nil, nil
    end
    self._head, self._tail = 1, count
end
-- Stores an entry under its key, within the manager's limit.
function CachedManager:_store(key, entry)
    local cache = self.cache
    local map = cache._map
    local maxSize = self.maxSize
    local existing = map[key]
    if maxSize == nil then
        if existing == nil then
            cache._size = cache._size + 1
        end
        map[key] = entry
        return entry
    end
    if existing == nil and maxSize == 0 and not self:_keeps(entry, key) then
        return entry
    end
    map[key] = entry
    if existing == entry then
        return entry
    end
    local keys, entries = self._keys, self._entries
    local tail = self._tail + 1
    keys[tail], entries[tail] = key, entry
    self._tail = tail
    if existing ~= nil then
        -- Replaced: the old slot no longer matches and the key counts as new.
        return entry
    end
    local size = cache._size + 1
    cache._size = size
    if size > maxSize then
        if self.keepOverLimit == nil and not self._keepsSelf then
            -- The usual case: evict from the head, skipping slots that no longer match.
            local head = self._head
            while cache._size > maxSize and head < tail do
                local old, old_entry = keys[head], entries[head]
                keys[head], entries[head] = nil, nil
                head = head + 1
                if old ~= nil and map[old] == old_entry then
                    map[old] = nil
                    cache._size = cache._size - 1
                end
            end
            self._head = head
            if head > 64 and head > tail - head then
                self:_compact()
            end
        else
            self:_trim(key)
        end
    end
    return entry
end
CachedManager._put = CachedManager._store

-- The cache key of an entry (its id; managers keyed otherwise override this).
function CachedManager:_keyOf(entry)
    local id = entry.id
    if id == nil then
        return nil
    end
    return key_of(id)
end

-- Wraps data (already wrapped structures are taken as they are) and caches it under its id.
function CachedManager:_add(data, extra)
    if type(data) ~= "table" then
        return nil
    end
    local entry = data
    local holds = self.holds
    if holds ~= nil then
        local class = classOf(data)
        if class ~= holds and not (class ~= nil and structures.instanceOf(data, holds)) then
            entry = holds.wrap(self.client, data, extra)
        end
    end
    if entry == nil then
        return nil
    end
    local key = self:_keyOf(entry)
    if key ~= nil then
        self:_store(key, entry)
    end
    return entry
end

function CachedManager:get(id)
    if id == nil then
        return nil
    end
    local map = self.cache._map
    local value = map[id]
    if value ~= nil or type(id) == "string" then
        return value
    end
    local key = key_of(id)
    return key ~= nil and map[key] or nil
end

function CachedManager:has(id)
    return self:get(id) ~= nil
end

function CachedManager:set(id, value)
    local key = key_of(id)
    if key ~= nil then
        self:_store(key, value)
    end
    return self
end

function CachedManager:delete(id)
    local key = key_of(self:resolveId(id))
    if key == nil then
        return false
    end
    return self.cache:delete(key)
end

-- Removes a cache entry without any request (managers whose `delete` is a REST call keep this).
function CachedManager:_remove(id)
    local key = key_of(self:resolveId(id))
    if key == nil then
        return false
    end
    return self.cache:delete(key)
end

function CachedManager:clear()
    self.cache:clear()
    if self._keys ~= nil then
        self._keys, self._entries, self._head, self._tail = {}, {}, 1, 0
    end
    return self
end
function CachedManager:size()
    return self.cache._size
end

function CachedManager:find(fn)
    return self.cache:find(fn)
end

function CachedManager:filter(fn)
    return self.cache:filter(fn)
end

function CachedManager:each(fn)
    self.cache:each(fn)
    return self
end

---------------------------------------------------------------------------------------------------
-- Shared request helpers of the managers
---------------------------------------------------------------------------------------------------

-- (options, callback) from arguments where a function may stand in place of the options.
function CachedManager.options_and_callback(options, callback)
    if type(options) == "function" and callback == nil then
        return {}, options
    end
    if type(options) ~= "table" then
        options = {}
    end
    return options, callback
end

-- Sends a request whose reply is wrapped into the cache; callback(err, entry, response).
function CachedManager:_requestOne(method, path, body, callback, extra)
    return util.request(self.client, method, path, body or {}, function(err, data, response)
        if err then
            if callback then
                callback(err, nil, response)
            end
            return
        end
        local entry = type(data) == "table" and self:_add(data, extra) or data
        if callback then
            callback(nil, entry, response)
        end
    end)
end

-- Sends a request whose reply is a list wrapped into the cache; callback(err, Collection).
-- `items` picks the list out of the reply (default: the reply itself).
function CachedManager:_requestMany(method, path, callback, items, extra)
    return util.request(self.client, method, path, {}, function(err, data, response)
        if err then
            if callback then
                callback(err, nil, response)
            end
            return
        end
        local list = data
        if type(items) == "function" then
            list = items(data)
        end
        local out = Collection.new()
        if type(list) == "table" then
            for _, item in ipairs(list) do
                local entry = self:_add(item, extra)
                if entry ~= nil then
                    local key = self:_keyOf(entry)
                    if key ~= nil then
                        out:set(key, entry)
                    end
                end
            end
        end
        if callback then
            callback(nil, out, response)
        end
    end)
end

-- Answers from the cache (calling back before returning) or requests `path`.
function CachedManager:_fetchOne(id, path, callback, force, extra)
    if not force and callback ~= nil then
        local cached = self:get(id)
        if cached ~= nil then
            callback(nil, cached)
            return self
        end
    end
    self:_requestOne("GET", path, {}, callback, extra)
    return self
end

-- Sends a request whose raw (decoded) reply is given to the callback.
function CachedManager:_requestRaw(method, path, body, callback)
    if callback == nil then
        self.client:_rest(method, path, body or {})
        return self
    end
    util.request(self.client, method, path, body or {}, callback)
    return self
end

-- Items of a list reply: its `items`, else the reply itself.
function CachedManager.items_of(data)
    if type(data) == "table" and type(data.items) == "table" then
        return data.items
    end
    return data
end

-- BaseManager: a plain class that only knows the client.
local BaseManager = {}
BaseManager.__index = BaseManager
BaseManager.__name = "BaseManager"
setmetatable(BaseManager, {
    __call = function(class, ...) return class.new(...) end,
    __tostring = function() return "BaseManager" end,
})
function BaseManager.new(client)
    return setmetatable({ client = client }, BaseManager)
end
CachedManager.BaseManager = BaseManager

-- DataManager: a CachedManager under another name.
local DataManager = CachedManager.extend("DataManager")
function DataManager.new(client, holds)
    return CachedManager.init(setmetatable({}, DataManager), client, holds, "DataManager")
end
CachedManager.DataManager = DataManager

return CachedManager
