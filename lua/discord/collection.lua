-- Collection: the keyed container behind every cache of the library, and LimitedCollection, a
-- Collection with a maximum size.
--
-- Entries live in `_map` (key -> value) with their count in `_size`. Order-dependent methods follow
-- the traversal order of `next` over `_map`. Indexing a collection with a key returns a method of
-- that name when there is one, and otherwise the entry stored under the key.

local util = require("discord.util")

local Collection = util.class("Collection")

-- Metamethods are looked up without __index, so every class of this module carries its own.
local function install_metamethods(class)
    class.__index = function(self, key)
        local member = class[key]
        if member ~= nil then
            return member
        end
        local map = rawget(self, "_map")
        if map ~= nil and key ~= nil then
            return map[key]
        end
        return nil
    end
    class.__len = function(self)
        return rawget(self, "_size")
    end
    class.__pairs = function(self)
        return next, rawget(self, "_map"), nil
    end
    class.__tostring = function(self)
        return class.__name .. "(" .. tostring(rawget(self, "_size")) .. ")"
    end
end
install_metamethods(Collection)

local function is_collection(value)
    return type(value) == "table" and type(rawget(value, "_map")) == "table"
end

-- Iterates the pairs of a Collection, or of a plain table.
local function entries_of(value)
    if is_collection(value) then
        return next, rawget(value, "_map"), nil
    end
    return next, value, nil
end

function Collection.new(entries)
    local self = setmetatable({ _map = {}, _size = 0 }, Collection)
    if type(entries) == "table" then
        for key, value in entries_of(entries) do
            self:set(key, value)
        end
    end
    return self
end

-- A new, empty collection for results of this one; a plain Collection unless a class says more.
function Collection:_empty()
    return Collection.new()
end

---------------------------------------------------------------------------------------------------
-- Entries
---------------------------------------------------------------------------------------------------

function Collection:set(key, value)
    if key == nil or key ~= key then
        return self
    end
    if value == nil then
        self:delete(key)
        return self
    end
    local map = self._map
    if map[key] == nil then
        self._size = self._size + 1
    end
    map[key] = value
    return self
end

function Collection:get(key)
    if key == nil then
        return nil
    end
    return self._map[key]
end

function Collection:has(key)
    return key ~= nil and self._map[key] ~= nil
end

function Collection:delete(key)
    if key == nil or self._map[key] == nil then
        return false
    end
    self._map[key] = nil
    self._size = self._size - 1
    return true
end

function Collection:clear()
    self._map = {}
    self._size = 0
    return self
end

function Collection:size()
    return self._size
end

function Collection:ensure(key, default)
    local value = self._map[key]
    if value ~= nil then
        return value
    end
    if type(default) == "function" then
        value = default(key, self)
    else
        value = default
    end
    self:set(key, value)
    return value
end

function Collection:hasAll(...)
    for i = 1, select("#", ...) do
        if not self:has((select(i, ...))) then
            return false
        end
    end
    return true
end

function Collection:hasAny(...)
    for i = 1, select("#", ...) do
        if self:has((select(i, ...))) then
            return true
        end
    end
    return false
end

function Collection:keys()
    local out = util.array()
    for key in next, self._map do
        out[#out + 1] = key
    end
    return out
end
Collection.keyArray = Collection.keys

function Collection:values()
    local out = util.array()
    for _, value in next, self._map do
        out[#out + 1] = value
    end
    return out
end
Collection.toArray = Collection.values

function Collection:entries()
    local out = util.array()
    for key, value in next, self._map do
        out[#out + 1] = { key, value }
    end
    return out
end

function Collection:toJSON()
    local out = {}
    for key, value in next, self._map do
        out[key] = value
    end
    return out
end

---------------------------------------------------------------------------------------------------
-- Queries and iteration
---------------------------------------------------------------------------------------------------

function Collection:first()
    local _, value = next(self._map)
    return value
end

function Collection:firstKey()
    return (next(self._map))
end

function Collection:last()
    local last
    for _, value in next, self._map do
        last = value
    end
    return last
end

function Collection:lastKey()
    local last
    for key in next, self._map do
        last = key
    end
    return last
end

function Collection:at(index)
    if type(index) ~= "number" then
        return nil
    end
    index = math.tointeger(index)
    local size = self._size
    if index == nil or size == 0 then
        return nil
    end
    if index < 0 then
        index = size + 1 + index
    end
    if index < 1 or index > size then
        return nil
    end
    local position = 0
    for _, value in next, self._map do
        position = position + 1
        if position == index then
            return value
        end
    end
    return nil
end

function Collection:keyAt(index)
    index = type(index) == "number" and math.tointeger(index) or nil
    if index == nil or index < 1 then
        return nil
    end
    return self:keys()[index]
end

function Collection:random()
    if self._size == 0 then
        return nil
    end
    return self:at(math.random(self._size))
end

function Collection:randomKey()
    if self._size == 0 then
        return nil
    end
    return self:keyAt(math.random(self._size))
end

function Collection:find(fn)
    for key, value in next, self._map do
        if fn(value, key, self) then
            return value
        end
    end
    return nil
end

function Collection:findKey(fn)
    for key, value in next, self._map do
        if fn(value, key, self) then
            return key
        end
    end
    return nil
end

function Collection:some(fn)
    for key, value in next, self._map do
        if fn(value, key, self) then
            return true
        end
    end
    return false
end

function Collection:every(fn)
    for key, value in next, self._map do
        if not fn(value, key, self) then
            return false
        end
    end
    return true
end

function Collection:filter(fn)
    local out = Collection.new()
    for key, value in next, self._map do
        if fn(value, key, self) then
            out:set(key, value)
        end
    end
    return out
end

function Collection:partition(fn)
    local pass, fail = Collection.new(), Collection.new()
    for key, value in next, self._map do
        if fn(value, key, self) then
            pass:set(key, value)
        else
            fail:set(key, value)
        end
    end
    return pass, fail
end

function Collection:map(fn)
    local out = util.array()
    for key, value in next, self._map do
        out[#out + 1] = fn(value, key, self)
    end
    return out
end

function Collection:mapValues(fn)
    local out = Collection.new()
    for key, value in next, self._map do
        out:set(key, fn(value, key, self))
    end
    return out
end

function Collection:flatMap(fn)
    local out = Collection.new()
    for key, value in next, self._map do
        local result = fn(value, key, self)
        if is_collection(result) then
            for inner_key, inner_value in next, result._map do
                out:set(inner_key, inner_value)
            end
        elseif type(result) == "table" and (#result > 0 or util.is_array(result)) then
            for i = 1, #result do
                local item = result[i]
                if type(item) == "table" and item.id ~= nil then
                    out:set(item.id, item)
                else
                    out:set(tostring(key) .. ":" .. i, item)
                end
            end
        elseif type(result) == "table" then
            for inner_key, inner_value in pairs(result) do
                out:set(inner_key, inner_value)
            end
        elseif result ~= nil then
            out:set(key, result)
        end
    end
    return out
end

function Collection:each(fn)
    for key, value in next, self._map do
        fn(value, key, self)
    end
    return self
end
Collection.forEach = Collection.each

function Collection:tap(fn)
    fn(self)
    return self
end

function Collection:reduce(fn, initial)
    local accumulator = initial
    local started = initial ~= nil
    for key, value in next, self._map do
        if started then
            accumulator = fn(accumulator, value, key, self)
        else
            accumulator = value
            started = true
        end
    end
    return accumulator
end

function Collection:sweep(fn)
    local removed = 0
    for _, key in ipairs(self:keys()) do
        local value = self._map[key]
        if value ~= nil and fn(value, key, self) then
            self:delete(key)
            removed = removed + 1
        end
    end
    return removed
end

function Collection:equals(other)
    if type(other) ~= "table" or type(other.size) ~= "function" then
        return false
    end
    if other:size() ~= self._size then
        return false
    end
    for key, value in next, self._map do
        local theirs
        if type(other.get) == "function" then
            theirs = other:get(key)
        end
        if theirs ~= value then
            return false
        end
    end
    return true
end

---------------------------------------------------------------------------------------------------
-- Building new collections
---------------------------------------------------------------------------------------------------

function Collection:clone()
    local out = self:_empty()
    for key, value in next, self._map do
        out:set(key, value)
    end
    return out
end

function Collection:concat(...)
    local out = self:clone()
    for i = 1, select("#", ...) do
        local other = select(i, ...)
        if type(other) == "table" then
            for key, value in entries_of(other) do
                out:set(key, value)
            end
        end
    end
    return out
end

function Collection:union(other)
    return self:concat(other)
end

function Collection:combine(other, collide)
    local out = self:clone()
    if type(other) ~= "table" then
        return out
    end
    for key, value in entries_of(other) do
        local existing = out:get(key)
        if existing ~= nil and collide then
            out:set(key, collide(existing, value, key))
        else
            out:set(key, value)
        end
    end
    return out
end

local function keep_value(value)
    return value
end

local function keep_other(_, other)
    return other
end

function Collection:merge(other, whenInSelf, whenInOther, whenInBoth)
    whenInSelf = whenInSelf or keep_value
    whenInOther = whenInOther or keep_value
    whenInBoth = whenInBoth or keep_other
    local other_map = is_collection(other) and other._map or (type(other) == "table" and other or {})
    local out = Collection.new()
    for key, value in next, self._map do
        local theirs = other_map[key]
        if theirs ~= nil then
            out:set(key, whenInBoth(value, theirs, key))
        else
            out:set(key, whenInSelf(value, key))
        end
    end
    for key, value in next, other_map do
        if self._map[key] == nil then
            out:set(key, whenInOther(value, key))
        end
    end
    return out
end

local function has_key(other, key)
    if is_collection(other) then
        return other._map[key] ~= nil
    end
    return type(other) == "table" and other[key] ~= nil
end

function Collection:difference(other)
    local out = Collection.new()
    for key, value in next, self._map do
        if not has_key(other, key) then
            out:set(key, value)
        end
    end
    return out
end
Collection.subtract = Collection.difference

function Collection:intersect(other)
    local out = Collection.new()
    for key, value in next, self._map do
        if has_key(other, key) then
            out:set(key, value)
        end
    end
    return out
end
Collection.intersection = Collection.intersect

function Collection:reverse()
    local keys = self:keys()
    local out = Collection.new()
    for i = #keys, 1, -1 do
        out:set(keys[i], self._map[keys[i]])
    end
    return out
end

function Collection:sort(compare)
    local list = {}
    for key, value in next, self._map do
        list[#list + 1] = { key = key, value = value }
    end
    local before
    if type(compare) == "function" then
        before = function(a, b)
            local result = compare(a.value, b.value, a.key, b.key)
            if type(result) == "number" then
                return result < 0
            end
            return result == true
        end
    else
        before = function(a, b)
            return tostring(a.key) < tostring(b.key)
        end
    end
    table.sort(list, before)
    local out = Collection.new()
    for _, entry in ipairs(list) do
        out:set(entry.key, entry.value)
    end
    return out
end

function Collection.groupBy(iterable, keyFn)
    local out = Collection.new()
    local list = iterable
    if type(iterable) == "table" and type(iterable.toArray) == "function" then
        list = iterable:toArray()
    end
    if type(list) ~= "table" then
        return out
    end
    for i = 1, #list do
        local value = list[i]
        local key = keyFn(value)
        local group = out:get(key)
        if group == nil then
            group = util.array()
            out:set(key, group)
        end
        group[#group + 1] = value
    end
    return out
end

function Collection.combineEntries(entries, combine)
    local out = Collection.new()
    if type(entries) ~= "table" then
        return out
    end
    for i = 1, #entries do
        local pair = entries[i]
        if type(pair) == "table" then
            local key, value = pair[1], pair[2]
            local existing = out:get(key)
            if existing ~= nil and combine then
                out:set(key, combine(existing, value, key))
            else
                out:set(key, value)
            end
        end
    end
    return out
end

---------------------------------------------------------------------------------------------------
-- LimitedCollection
---------------------------------------------------------------------------------------------------

-- A Collection that holds at most maxSize entries (0 = unlimited). When a new entry pushes it over
-- the limit, the entry stored longest ago is evicted, so the entry just stored always stays. The
-- age of entries is tracked in a doubly linked list beside the map; storing an existing key again
-- keeps its age.
local LimitedCollection = util.class("LimitedCollection", Collection)
install_metamethods(LimitedCollection)

function LimitedCollection.new(maxSize, keepOverLimit)
    if type(maxSize) == "table" then
        keepOverLimit = maxSize.keepOverLimit
        maxSize = maxSize.maxSize
    end
    local self = setmetatable({
        _map = {},
        _size = 0,
        maxSize = maxSize or 0,
        keepOverLimit = keepOverLimit,
        _newer = {},
        _older = {},
        _oldest = nil,
        _newest = nil,
    }, LimitedCollection)
    return self
end

function LimitedCollection:_empty()
    return LimitedCollection.new(rawget(self, "maxSize"), rawget(self, "keepOverLimit"))
end

function LimitedCollection:_link(key)
    local newest = rawget(self, "_newest")
    self._older[key] = newest
    if newest ~= nil then
        self._newer[newest] = key
    else
        self._oldest = key
    end
    self._newest = key
end

function LimitedCollection:_unlink(key)
    local older, newer = self._older[key], self._newer[key]
    if older ~= nil then
        self._newer[older] = newer
    else
        self._oldest = newer
    end
    if newer ~= nil then
        self._older[newer] = older
    else
        self._newest = older
    end
    self._older[key] = nil
    self._newer[key] = nil
end

-- The key stored longest ago.
function LimitedCollection:oldestKey()
    return rawget(self, "_oldest")
end

function LimitedCollection:set(key, value)
    if key == nil or key ~= key then
        return self
    end
    if value == nil then
        self:delete(key)
        return self
    end
    local map = self._map
    if map[key] == nil then
        self._size = self._size + 1
        -- Newest at the end of the age list.
        local newest = rawget(self, "_newest")
        self._older[key] = newest
        if newest ~= nil then
            self._newer[newest] = key
        else
            self._oldest = key
        end
        self._newest = key
    end
    map[key] = value
    -- Own fields are read raw: a missing one must not fall through to a stored entry.
    local maxSize = rawget(self, "maxSize")
    if maxSize == 0 or type(maxSize) ~= "number" or maxSize < 0 or self._size <= maxSize then
        return self
    end
    local keepOverLimit = rawget(self, "keepOverLimit")
    if type(keepOverLimit) == "function" and keepOverLimit(value, key, self) then
        return self
    end
    local oldest = rawget(self, "_oldest")
    while self._size > maxSize and oldest ~= nil and oldest ~= key do
        self:delete(oldest)
        oldest = rawget(self, "_oldest")
    end
    return self
end

function LimitedCollection:delete(key)
    if not Collection.delete(self, key) then
        return false
    end
    LimitedCollection._unlink(self, key)
    return true
end

function LimitedCollection:clear()
    Collection.clear(self)
    self._newer, self._older = {}, {}
    self._oldest, self._newest = nil, nil
    return self
end

Collection.LimitedCollection = LimitedCollection

return Collection
