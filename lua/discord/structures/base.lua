-- The machinery behind every structure class (users, members, guilds, channels, messages and the
-- rest): an instance is the API payload itself, kept compact, and its camelCase fields are read
-- through the metatable.
--
-- Invariants
--   * An instance's own table holds the payload's members under their API (snake_case) names,
--     except:
--       - "own" names: single-word public fields whose value differs from the payload member of
--         the same name (a member's `roles` is a manager, the payload's `roles` a list of ids).
--         The payload value is kept under "_" .. name; the public name is free for a value the
--         structure computes and caches there (for example a manager made on first use);
--       - defaults: payload members equal to a class default (`deaf = false`, `flags = 0`) are
--         not stored; the instance's metatable (its "shape") remembers which ones were dropped.
--     Nested payloads that are structures themselves (a member's `user`, a message's `author`)
--     are stored as those structure instances.
--   * The metatable of an instance is shared by every instance of the same class, client and set
--     of dropped defaults. It gives: the class's field getters (a camelCase name mapped to its API
--     name, or a function), then the class's methods (through the class chain), `client`, and
--     `raw`, which rebuilds the payload as a plain table (nested structures as their payloads).
--   * Keys written into an instance by the library after wrapping are camelCase names or own
--     names, so `raw` can tell them from payload members.
--   * `wrap` never changes the caller's table: it copies it, leaving out members equal to their
--     defaults (which also sizes the hash part to the members actually stored). The client's
--     gateway path hands over payload tables that nobody else holds with `adopt`, which keeps
--     the table as it is and only moves own names aside (dropping members would not shrink it).

local base = {}

-- Default marker for "an empty list": such a member is dropped when its list is empty and given
-- back as a new empty JSON array.
base.EMPTY_LIST = setmetatable({}, { __tostring = function() return "empty list" end })

local EMPTY_LIST = base.EMPTY_LIST
local rawget, rawset, next, type, setmetatable, getmetatable =
    rawget, rawset, next, type, setmetatable, getmetatable

-- Whether a key is a payload member name (no capital letters), remembered per key.
local payload_key = setmetatable({}, {
    __index = function(cache, key)
        local result = type(key) ~= "string" or not key:find("%u")
        cache[key] = result
        return result
    end,
})

---------------------------------------------------------------------------------------------------
-- Classes
---------------------------------------------------------------------------------------------------

-- Every shape (instance metatable) made, so a metatable is recognised with one lookup.
local shape_set = setmetatable({}, { __mode = "k" })

local function is_struct_meta(meta)
    return meta ~= nil and shape_set[meta] ~= nil
end

-- The structure class of an instance, or nil for anything else.
function base.classOf(value)
    local meta = getmetatable(value)
    if meta ~= nil and shape_set[meta] ~= nil then
        return meta.__struct
    end
    return nil
end

function base.isInstance(value)
    local meta = getmetatable(value)
    return meta ~= nil and shape_set[meta] ~= nil
end

-- Whether value is an instance of class or of one of its subclasses.
function base.instanceOf(value, class)
    local current = base.classOf(value)
    while current ~= nil do
        if current == class then
            return true
        end
        current = rawget(current, "__parent")
    end
    return false
end

local function rebuild_tables(class)
    local parent = rawget(class, "__parent")
    local fields, own, defaults = {}, {}, {}
    if parent then
        for name, getter in next, parent.__fields do
            fields[name] = getter
        end
        for name in next, parent.__own do
            own[name] = true
        end
        for _, entry in ipairs(parent.__defaults) do
            defaults[#defaults + 1] = entry
        end
    end
    local spec = rawget(class, "__spec")
    for name, getter in next, spec.fields do
        fields[name] = getter
    end
    for _, name in ipairs(spec.own) do
        own[name] = true
    end
    local computed = parent and parent.__computed or {}
    computed = setmetatable({}, { __index = computed })
    for _, name in ipairs(spec.computed) do
        own[name] = true
        computed[name] = true
    end
    for _, entry in ipairs(spec.defaults) do
        -- A dropped member must still answer under its own name.
        if fields[entry[1]] == nil and not own[entry[1]] then
            fields[entry[1]] = entry[1]
        end
        local replaced = false
        for i, existing in ipairs(defaults) do
            if existing[1] == entry[1] then
                defaults[i] = entry
                replaced = true
            end
        end
        if not replaced then
            defaults[#defaults + 1] = entry
        end
    end
    -- The tables are updated in place: shapes made earlier keep references to them.
    local function refill(target, source)
        for key in next, target do
            target[key] = nil
        end
        for key, value in next, source do
            target[key] = value
        end
    end
    if rawget(class, "__fields") then
        refill(class.__fields, fields)
        refill(class.__own, own)
        refill(class.__defaults, defaults)
    else
        class.__fields, class.__own, class.__defaults = fields, own, defaults
    end
    local alt, own_list, alt_name, default_of = {}, {}, {}, {}
    for name in next, own do
        alt["_" .. name] = name
        alt_name[name] = "_" .. name
        if not computed[name] then
            own_list[#own_list + 1] = name
        end
    end
    table.sort(own_list)
    for index, entry in ipairs(defaults) do
        default_of[entry[1]] = index
    end
    class.__alt, class.__ownList, class.__defaultIndex = alt, own_list, default_of
    class.__altName, class.__computed = alt_name, computed
    class.__adopter, class.__plainAdopter = nil, nil
    for _, child in ipairs(class.__children) do
        rebuild_tables(child)
    end
end

local function class_tostring(class)
    return function() return class.__name end
end

-- Makes a structure class.
--   spec.parent    the base class (lookups of fields and methods continue there)
--   spec.fields    public name -> API name (a string) or getter function(self)
--   spec.own       single-word public names whose payload member is kept aside (see above)
--   spec.computed  single-word names the library stores computed values under (never payload
--                  members, so they are not looked for when a payload is taken over)
--   spec.defaults  list of { API name, value } not stored when the payload member equals value
--   spec.prepare   function(self, client, extra, copied) run on every new instance, before its
--                  metatable is set (plain indexing is raw there)
function base.define(name, spec)
    spec = spec or {}
    local class = { __name = name }
    class.__index = class
    class.__spec = {
        fields = spec.fields or {},
        own = spec.own or {},
        computed = spec.computed or {},
        defaults = spec.defaults or {},
    }
    class.__parent = spec.parent
    class.__children = {}
    class.__prepare = spec.prepare
    if spec.parent then
        local children = spec.parent.__children
        children[#children + 1] = class
    end
    rebuild_tables(class)
    setmetatable(class, { __index = spec.parent, __tostring = class_tostring(class) })
    class.wrap = function(client, data, extra)
        return base.wrap(class, client, data, extra)
    end
    return class
end

-- Adds fields, own names or defaults to a class (and so to its subclasses) after it was made.
function base.extend(class, spec)
    local own_spec = class.__spec
    for name, getter in next, spec.fields or {} do
        own_spec.fields[name] = getter
    end
    for _, name in ipairs(spec.own or {}) do
        own_spec.own[#own_spec.own + 1] = name
    end
    for _, entry in ipairs(spec.defaults or {}) do
        own_spec.defaults[#own_spec.defaults + 1] = entry
    end
    rebuild_tables(class)
    return class
end

-- Makes a subclass that adds nothing but its name (and whatever is given).
function base.subclass(parent, name, spec)
    spec = spec or {}
    spec.parent = parent
    return base.define(name, spec)
end

---------------------------------------------------------------------------------------------------
-- Reading fields
---------------------------------------------------------------------------------------------------

-- The payload member `key` of an instance, whether stored or dropped as a default.
local function field(self, key)
    local value = rawget(self, key)
    if value == nil then
        local dropped = getmetatable(self).dropped
        if dropped ~= nil then
            value = dropped[key]
            if value == EMPTY_LIST then
                value = setmetatable({}, { __jsontype = "array" })
            end
        end
    end
    return value
end
base.field = field

-- The payload member behind an own name (kept under "_" .. name).
function base.own(self, name)
    local value = rawget(self, "_" .. name)
    if value == nil then
        return field(self, name)
    end
    return value
end

-- Getter makers for the field tables.
function base.bool(key)
    return function(self) return rawget(self, key) == true end
end

function base.notFalse(key)
    return function(self) return field(self, key) ~= false end
end

function base.default(key, value)
    return function(self)
        local v = field(self, key)
        if v == nil then
            return value
        end
        return v
    end
end

-- The first present of several API names.
function base.either(...)
    local keys = { ... }
    return function(self)
        for i = 1, #keys do
            local v = field(self, keys[i])
            if v ~= nil then
                return v
            end
        end
        return nil
    end
end

-- The API name of a camelCase field: words split before each capital that follows a small letter
-- or digit, and before the last capital of a run of capitals followed by a small letter (an
-- abbreviation is one word: "termsOfServiceURL" gives "terms_of_service_url").
function base.snake(name)
    local out = name:gsub("(%u)(%u%l)", "%1_%2"):gsub("([%l%d])(%u)", "%1_%2")
    return out:lower()
end

-- A field table from a list of camelCase names read from their API names, plus extra getters.
function base.fields(names, extra)
    local fields = {}
    for _, name in ipairs(names) do
        local key = base.snake(name)
        if key ~= name then
            fields[name] = key
        end
    end
    for name, getter in pairs(extra or {}) do
        fields[name] = getter
    end
    return fields
end

-- A value computed once per instance and kept under `name` (which must be an own name or
-- camelCase).
function base.cached(name, make)
    return function(self)
        local value = make(self)
        if value ~= nil then
            rawset(self, name, value)
        end
        return value
    end
end

---------------------------------------------------------------------------------------------------
-- Shapes (instance metatables)
---------------------------------------------------------------------------------------------------

local shapes_without_client = {}

local function raw_of(self)
    return base.raw(self)
end

local function make_shape(client, class, dropped, mask)
    local fields = class.__fields
    local shape = {
        __name = class.__name,
        __struct = class,
        __mask = mask,
        client = client,
        dropped = dropped,
    }
    shape.__index = function(self, key)
        local getter = fields[key]
        if getter ~= nil then
            if type(getter) == "string" then
                local value = rawget(self, getter)
                if value == nil and dropped ~= nil then
                    value = dropped[getter]
                    if value == EMPTY_LIST then
                        value = setmetatable({}, { __jsontype = "array" })
                    end
                end
                return value
            end
            return getter(self, key)
        end
        local member = class[key]
        if member ~= nil then
            return member
        end
        if key == "client" then
            return client
        elseif key == "raw" then
            return raw_of(self)
        end
        return nil
    end
    shape.__tostring = function(self)
        local custom = class.__tostring
        if type(custom) == "function" and custom ~= shape.__tostring then
            return custom(self)
        end
        local label = rawget(self, "name") or rawget(self, "id")
        return class.__name .. "(" .. tostring(label) .. ")"
    end
    if type(class.__call) == "function" then
        shape.__call = class.__call
    end
    shape_set[shape] = class
    return shape
end

local function shape_for(client, class, mask)
    local store
    if client == nil then
        store = shapes_without_client
    else
        store = client._shapes
        if store == nil then
            store = {}
            rawset(client, "_shapes", store)
        end
    end
    local by_class = store[class]
    if by_class == nil then
        by_class = {}
        store[class] = by_class
    end
    local shape = by_class[mask]
    if shape == nil then
        local dropped
        if mask ~= 0 then
            dropped = {}
            for index, entry in ipairs(class.__defaults) do
                if mask & (1 << (index - 1)) ~= 0 then
                    dropped[entry[1]] = entry[2]
                end
            end
        end
        shape = make_shape(client, class, dropped, mask)
        by_class[mask] = shape
    end
    return shape
end

---------------------------------------------------------------------------------------------------
-- Making instances
---------------------------------------------------------------------------------------------------

local function is_default(value, default)
    if default == EMPTY_LIST then
        return type(value) == "table" and next(value) == nil and getmetatable(value) == nil
    end
    return value == default
end

-- Builds an instance of class from data: copies data (copy = true) or takes it over.
local function build(class, client, data, extra, copy)
    local own, default_index, defaults = class.__own, class.__defaultIndex, class.__defaults
    local self, mask = nil, 0
    if copy then
        self = {}
        for key, value in next, data do
            local index = default_index[key]
            if index ~= nil and is_default(value, defaults[index][2]) then
                mask = mask | (1 << (index - 1))
            elseif own[key] then
                self[class.__altName[key]] = value
            else
                self[key] = value
            end
        end
    else
        -- Taken over as it is: dropping defaults would not shrink the table, only cost time.
        self = data
        -- The table has no metatable yet, so plain indexing is raw.
        local own_list, alt_name = class.__ownList, class.__altName
        for i = 1, #own_list do
            local name = own_list[i]
            local value = self[name]
            if value ~= nil then
                self[name] = nil
                self[alt_name[name]] = value
            end
        end
    end
    -- Prepare runs before the metatable is set, so it reads and writes the table raw.
    local prepare = class.__prepare
    if prepare ~= nil then
        prepare(self, client, extra, copy)
    end
    setmetatable(self, shape_for(client, class, mask))
    return self
end

-- A new instance of class from a payload table (nil for anything else). The payload is copied.
function base.wrap(class, client, data, extra)
    if type(data) ~= "table" then
        return nil
    end
    if base.isInstance(data) then
        data = data.raw
    end
    return build(class, client, data, extra, true)
end

local shapes_by_class_without_client = {}

-- Sets the metatable of a table known to have none: the debug library's form skips the checks for
-- a protected metatable (and their string lookups), which cannot apply here.
local set_plain_metatable = debug ~= nil and debug.setmetatable or setmetatable

-- The functions that take a payload table over as an instance of class, (client, data, extra):
-- the checked one (anything may be passed) and the plain one, for callers that know data is a
-- table without a metatable. Written out per class (its own names inline), since the gateway path
-- runs them for every payload.
local function compile_adopter(class, checked)
    local lines = {
        "local class, wrap, shape_for, without_client, prepare = ...",
        "local getmetatable, setmetatable, type, rawset = getmetatable, setmetatable, type, rawset",
        "return function(client, data, extra)",
    }
    if checked then
        lines[#lines + 1] = "  if getmetatable(data) ~= nil then return wrap(class, client, data, extra) end"
        lines[#lines + 1] = "  if type(data) ~= 'table' then return nil end"
    end
    for _, name in ipairs(class.__ownList) do
        lines[#lines + 1] = string.format(
            "  do local v = data[%q] if v ~= nil then data[%q] = nil data[%q] = v end end",
            name, name, class.__altName[name])
    end
    lines[#lines + 1] = "  local shapes = without_client"
    lines[#lines + 1] = "  if client ~= nil then shapes = client._shape0 if shapes == nil then"
        .. " shapes = {} rawset(client, '_shape0', shapes) end end"
    lines[#lines + 1] = "  local shape = shapes[class]"
    lines[#lines + 1] = "  if shape == nil then shape = shape_for(client, class, 0) shapes[class] = shape end"
    if class.__prepare ~= nil then
        lines[#lines + 1] = "  prepare(data, client, extra, false)"
    end
    lines[#lines + 1] = "  setmetatable(data, shape)"
    lines[#lines + 1] = "  return data"
    lines[#lines + 1] = "end"
    local chunk = assert(load(table.concat(lines, "\n"), "=adopt " .. class.__name, "t", {
        getmetatable = getmetatable, setmetatable = set_plain_metatable, type = type, rawset = rawset,
    }))
    return chunk(class, base.wrap, shape_for, shapes_by_class_without_client, class.__prepare)
end

function base.adopterFor(class)
    local adopter = rawget(class, "__adopter")
    if adopter == nil then
        adopter = compile_adopter(class, true)
        rawset(class, "__adopter", adopter)
    end
    return adopter
end

function base.plainAdopterFor(class)
    local adopter = rawget(class, "__plainAdopter")
    if adopter == nil then
        adopter = compile_adopter(class, false)
        rawset(class, "__plainAdopter", adopter)
    end
    return adopter
end

-- A new instance of class that takes over the payload table (no copy). Only for tables that
-- nobody else holds, such as the payloads the native side hands to the client.
function base.adopt(class, client, data, extra)
    local adopter = class.__adopter or base.adopterFor(class)
    return adopter(client, data, extra)
end

-- Turns an instance into an instance of a subclass of its class (or back), keeping its storage:
-- only the metatable changes. Used where the class is chosen from what a built instance holds.
function base.reclass(self, class)
    local meta = getmetatable(self)
    if meta == nil or shape_set[meta] == nil then
        return self
    end
    return setmetatable(self, shape_for(meta.client, class, meta.__mask or 0))
end

-- Stores a new payload into an existing instance (an object refreshed in place, such as the
-- client's application): payload members are replaced, values the library cached under
-- camelCase or own names are kept.
function base.replace(self, data)
    if type(data) ~= "table" then
        return self
    end
    if base.isInstance(data) then
        data = data.raw
    end
    local class = getmetatable(self).__struct
    local own, alt = class.__own, class.__alt
    local stale = {}
    for key in next, self do
        if type(key) == "string" and (alt[key] ~= nil or (not own[key] and payload_key[key])) then
            stale[#stale + 1] = key
        end
    end
    for _, key in ipairs(stale) do
        rawset(self, key, nil)
    end
    for key, value in next, data do
        if own[key] then
            rawset(self, class.__altName[key], value)
        else
            rawset(self, key, value)
        end
    end
    return self
end

local function same_plain(a, b)
    if getmetatable(a) ~= nil or getmetatable(b) ~= nil then
        return false
    end
    local count = 0
    for key, value in next, a do
        if b[key] ~= value then
            return false
        end
        count = count + 1
    end
    for _ in next, b do
        count = count - 1
    end
    return count == 0
end

-- Whether an instance holds exactly the payload `data`: the same members, scalars equal, plain
-- tables equal member by member, structures identical. Used to keep a cached object whose payload
-- did not change.
function base.sameAs(self, data)
    local meta = getmetatable(self)
    if not is_struct_meta(meta) or type(data) ~= "table" then
        return false
    end
    local class = meta.__struct
    local own, alt, dropped = class.__own, class.__alt, meta.dropped
    for key, value in next, data do
        local stored
        if own[key] then
            stored = rawget(self, class.__altName[key])
        else
            stored = rawget(self, key)
        end
        if stored == nil and dropped ~= nil then
            stored = dropped[key]
            if stored == EMPTY_LIST then
                if type(value) ~= "table" or next(value) ~= nil then
                    return false
                end
                stored = value
            end
        end
        if stored ~= value then
            if type(stored) ~= "table" or type(value) ~= "table" or not same_plain(stored, value) then
                return false
            end
        end
    end
    for key in next, self do
        local original = alt[key]
        if original ~= nil then
            if data[original] == nil then
                return false
            end
        elseif payload_key[key] and not own[key] and data[key] == nil then
            return false
        end
    end
    return true
end

---------------------------------------------------------------------------------------------------
-- The payload again
---------------------------------------------------------------------------------------------------

local function plain(value)
    if type(value) == "table" then
        local meta = getmetatable(value)
        if is_struct_meta(meta) then
            return base.raw(value)
        end
    end
    return value
end

-- The payload of an instance as a plain table: stored members, members kept aside under own
-- names, dropped defaults; nested structures as their payloads.
function base.raw(self)
    local meta = getmetatable(self)
    local class = meta.__struct
    local own, alt = class.__own, class.__alt
    local out = {}
    for key, value in next, self do
        if type(key) == "string" then
            local original = alt[key]
            if original ~= nil then
                out[original] = plain(value)
            elseif not own[key] and payload_key[key] then
                out[key] = plain(value)
            end
        else
            out[key] = value
        end
    end
    local dropped = meta.dropped
    if dropped ~= nil then
        for key, value in next, dropped do
            if out[key] == nil then
                if value == EMPTY_LIST then
                    value = setmetatable({}, { __jsontype = "array" })
                end
                out[key] = value
            end
        end
    end
    return out
end

---------------------------------------------------------------------------------------------------
-- Common accessors
---------------------------------------------------------------------------------------------------

local ACCESSORS = {
    guild = { "guildId", "guilds" },
    channel = { "channelId", "channels" },
    user = { "userId", "users" },
}

-- Gives a structure class the common accessors it lacks: `toJSON()` (the payload),
-- `createdTimestamp()` and `createdAt()` (from the id), and those of `names` among "guild",
-- "channel", "user" (the client's cached object of guildId, channelId, userId) and "member" (the
-- guild's cached member of userId). Only names whose payload member never exists may be given,
-- since a stored payload member would hide the method.
function base.addAccessors(class, names)
    local function free(name)
        return class[name] == nil and class.__fields[name] == nil and not class.__own[name]
    end
    if free("toJSON") then
        class.toJSON = base.raw
    end
    if free("createdTimestamp") then
        class.createdTimestamp = function(self)
            return require("discord.snowflake").SnowflakeUtil.timestamp(self.id)
        end
    end
    if free("createdAt") then
        class.createdAt = function(self)
            local ms = require("discord.snowflake").SnowflakeUtil.timestamp(self.id)
            return ms and require("discord.util").iso_from_ms(ms) or nil
        end
    end
    for _, name in ipairs(names or {}) do
        local accessor = ACCESSORS[name]
        if accessor ~= nil and free(name) then
            local idField, cacheName = accessor[1], accessor[2]
            class[name] = function(self)
                local id, client = self[idField], self.client
                return id and client and client[cacheName]:get(id) or nil
            end
        elseif name == "member" and free(name) then
            class.member = function(self)
                local guildId, userId, client = self.guildId, self.userId, self.client
                local guild = guildId and client and client.guilds:get(guildId)
                return guild and userId and guild.members:get(userId) or nil
            end
        end
    end
    return class
end

return base
