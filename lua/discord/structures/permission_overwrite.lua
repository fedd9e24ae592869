-- PermissionOverwrites: one permission overwrite of a channel. `wrap(client, data, channel)`.
--
-- Invariants
--   * The payload keeps `allow` and `deny` as the API sends them (decimal strings); the integer
--     bits are read from them once and kept under camelCase names, which `raw` leaves out.
--   * `id` is always a string.

local base = require("discord.structures.base")

local field = base.field

-- The integer of a bit value: a bit-field object, a number or a decimal string.
local function integer_of(value)
    local kind = type(value)
    if kind == "number" then
        return math.tointeger(value) or 0
    elseif kind == "string" then
        local number = tonumber(value)
        if number ~= nil then
            return math.tointeger(number) or 0
        end
        return require("discord.bitfield").BitField.resolve_bits(value,
            require("discord.enums").PermissionFlagsBits)
    elseif kind == "table" then
        return require("discord.bitfield").BitField.resolve_bits(value,
            require("discord.enums").PermissionFlagsBits)
    end
    return 0
end

-- The integer allow (key "allow") or deny bits of an overwrite, read once.
local CACHED_BITS = { allow = "allowInteger", deny = "denyInteger" }
local function bits_of(self, key)
    local cached_key = CACHED_BITS[key]
    local bits = rawget(self, cached_key)
    if bits == nil then
        bits = integer_of(base.own(self, key))
        rawset(self, cached_key, bits)
    end
    return bits
end

local function frozen(bits)
    local Permissions = require("discord.bitfield").PermissionsBitField
    return Permissions.new(bits):freeze()
end

local PermissionOverwrites = base.define("PermissionOverwrites", {
    fields = {
        id = function(self)
            local id = base.own(self, "id")
            return id ~= nil and tostring(id) or nil
        end,
        allow = function(self) return frozen(bits_of(self, "allow")) end,
        deny = function(self) return frozen(bits_of(self, "deny")) end,
    },
    own = { "allow", "deny", "channel" },
    prepare = function(self, _, channel)
        if channel ~= nil then
            rawset(self, "channel", channel)
        end
        local id = rawget(self, "id")
        if type(id) == "number" then
            rawset(self, "id", string.format("%d", math.tointeger(id) or 0))
        end
        -- Permission maths reads the integer bits on every call: read them once here.
        rawset(self, "allowInteger", integer_of(rawget(self, "_allow")))
        rawset(self, "denyInteger", integer_of(rawget(self, "_deny")))
    end,
})

PermissionOverwrites.integerOf = integer_of
PermissionOverwrites.bitsOf = bits_of

function PermissionOverwrites:allowBits()
    return bits_of(self, "allow")
end

function PermissionOverwrites:denyBits()
    return bits_of(self, "deny")
end

function PermissionOverwrites:isMember()
    return field(self, "type") == 1
end

function PermissionOverwrites:isRole()
    return field(self, "type") == 0
end

function PermissionOverwrites:toJSON()
    return {
        id = self.id,
        type = field(self, "type"),
        allow = string.format("%d", bits_of(self, "allow")),
        deny = string.format("%d", bits_of(self, "deny")),
    }
end

-- The channel's overwrite manager (edit and delete go through it).
local function manager_of(self)
    local channel = rawget(self, "channel")
    if channel == nil then
        error("PermissionOverwrites: this overwrite has no channel", 3)
    end
    return channel.permissionOverwrites
end

function PermissionOverwrites:edit(options, extra, callback)
    return manager_of(self):edit(self.id, options, extra, callback)
end

PermissionOverwrites["delete"] = function(self, reason, callback)
    return manager_of(self):delete(self.id, reason, callback)
end

---------------------------------------------------------------------------------------------------
-- Options
---------------------------------------------------------------------------------------------------

local SKIPPED_OPTIONS = { type = true, id = true, reason = true, callback = true, allow = true,
    deny = true }

-- The bit an option key names: a permission name or a bit number.
local function option_bit(key)
    if type(key) == "number" then
        return math.tointeger(key)
    end
    if type(key) ~= "string" then
        return nil
    end
    local named = require("discord.enums").PermissionFlagsBits[key]
    if math.type(named) == "integer" then
        return named
    end
    if key:match("^%d+$") then
        return math.tointeger(tonumber(key))
    end
    return nil
end

-- The allow and deny bits of overwrite options over an initial overwrite: `allow`/`deny` replace
-- the initial bits; each permission named true is allowed (and no longer denied), false denied
-- (and no longer allowed), JSON null neither.
function PermissionOverwrites.resolveOverwriteOptions(options, initial)
    local allow, deny = 0, 0
    if type(initial) == "table" then
        if base.isInstance(initial) then
            allow, deny = bits_of(initial, "allow"), bits_of(initial, "deny")
        else
            allow, deny = integer_of(initial.allow), integer_of(initial.deny)
        end
    end
    if type(options) ~= "table" then
        return allow, deny
    end
    if options.allow ~= nil then
        allow = integer_of(options.allow)
    end
    if options.deny ~= nil then
        deny = integer_of(options.deny)
    end
    local util = require("discord.util")
    for key, value in pairs(options) do
        if not SKIPPED_OPTIONS[key] then
            local bit = option_bit(key)
            if bit ~= nil then
                if value == true then
                    allow, deny = allow | bit, deny & ~bit
                elseif value == false then
                    allow, deny = allow & ~bit, deny | bit
                elseif util.is_json_null(value) then
                    allow, deny = allow & ~bit, deny & ~bit
                end
            end
        end
    end
    return allow, deny
end

local function overwrite_type(value)
    if value == "role" or value == "Role" then
        return 0
    elseif value == "member" or value == "Member" then
        return 1
    end
    return value
end
PermissionOverwrites.typeOf = overwrite_type

-- The type of an overwrite for id when none was given: Role when the guild has that role or the
-- id is the guild's, else Member.
function PermissionOverwrites.guessType(id, guild)
    if guild ~= nil then
        local key = tostring(id)
        if key == tostring(guild.id) then
            return 0
        end
        local roles = guild.roles
        if roles ~= nil and roles:get(key) ~= nil then
            return 0
        end
    end
    return 1
end

-- The JSON of one overwrite given to `set`: an overwrite object (or anything with toJSON, allow
-- and id) gives its JSON; a bare id a Member overwrite with nothing allowed or denied; a table
-- { id or { id }, type, allow, deny, <permission> = true/false } its resolved bits.
function PermissionOverwrites.resolve(overwrite, guild)
    if type(overwrite) == "table" then
        if base.isInstance(overwrite) or (type(overwrite.toJSON) == "function"
            and overwrite.allow ~= nil and overwrite.id ~= nil) then
            return overwrite:toJSON()
        end
        local id = overwrite.id
        if type(id) == "table" then
            id = id.id
        end
        if id == nil and type(overwrite[1]) == "table" then
            id = overwrite[1].id
        end
        id = id ~= nil and tostring(id) or nil
        local kind = overwrite_type(overwrite.type)
        if kind == nil and id ~= nil then
            kind = PermissionOverwrites.guessType(id, guild)
        end
        local allow, deny = PermissionOverwrites.resolveOverwriteOptions(overwrite, nil)
        return { id = id, type = kind, allow = string.format("%d", allow),
            deny = string.format("%d", deny) }
    end
    if overwrite == nil then
        return nil
    end
    return { id = tostring(overwrite), type = 1, allow = "0", deny = "0" }
end

return PermissionOverwrites
