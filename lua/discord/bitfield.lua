-- Bit fields: sets of flags held in one 64-bit integer, and the typed classes for Discord's flag
-- sets (permissions, intents, user flags, message flags ...).

local util = require("discord.util")
local enums = require("discord.enums")
local Intents = require("discord.intents")
local snowflake = require("discord.snowflake")

local to_integer = snowflake.SnowflakeUtil.to_integer

local BitField = util.class("BitField")
BitField.Flags = {}

-- Resolves one argument to an integer. Decimal strings (as the API sends permissions) are read as
-- exact 64-bit integers; "0x" strings as hexadecimal. With a flags table, a flag name gives its
-- bit; an array gives the or of its items.
local function resolve_bits(bit, flags)
    local kind = type(bit)
    if bit == nil then
        return 0
    elseif kind == "number" then
        return math.tointeger(bit) or to_integer(bit) or 0
    elseif kind == "string" then
        local named = flags and flags[bit]
        if math.type(named) == "integer" then
            return named
        end
        if bit:match("^%s*%d+%s*$") then
            return to_integer(bit) or 0
        end
        local number = tonumber(bit)
        return number and (math.tointeger(number) or 0) or 0
    elseif kind == "table" then
        if bit.bitfield ~= nil then
            return resolve_bits(bit.bitfield, flags)
        end
        local bits = 0
        for i = 1, #bit do
            bits = bits | resolve_bits(bit[i], flags)
        end
        return bits
    end
    return 0
end
BitField.resolve_bits = resolve_bits

-- The members of a flags table that name single integers (tables such as the intent table also
-- carry functions and aliases of themselves).
local function flag_entries(flags)
    local entries = {}
    for name, value in pairs(flags or {}) do
        if type(name) == "string" and math.type(value) == "integer" then
            entries[#entries + 1] = { name = name, value = value }
        end
    end
    table.sort(entries, function(a, b) return a.name < b.name end)
    return entries
end

local function resolve_for(self, bit)
    return resolve_bits(bit, rawget(self, "flags"))
end

function BitField.new(bits)
    return setmetatable({ bitfield = resolve_bits(bits), flags = BitField.Flags }, BitField)
end

function BitField.resolve(bit)
    return resolve_bits(bit)
end

function BitField:has(bit)
    local value = resolve_for(self, bit)
    return value ~= 0 and (self.bitfield & value) == value
end

function BitField:any(bit)
    return (self.bitfield & resolve_for(self, bit)) ~= 0
end

function BitField:missing(bit)
    return resolve_for(self, bit) & ~self.bitfield
end

local function check_not_frozen(self)
    if rawget(self, "frozen") then
        error("BitField is frozen", 3)
    end
end

function BitField:add(...)
    check_not_frozen(self)
    local bits = self.bitfield
    for i = 1, select("#", ...) do
        bits = bits | resolve_for(self, (select(i, ...)))
    end
    self.bitfield = bits
    return self
end

function BitField:remove(...)
    check_not_frozen(self)
    local bits = self.bitfield
    for i = 1, select("#", ...) do
        bits = bits & ~resolve_for(self, (select(i, ...)))
    end
    self.bitfield = bits
    return self
end

function BitField:freeze()
    rawset(self, "frozen", true)
    return self
end

function BitField:clone()
    return setmetatable({ bitfield = self.bitfield, flags = self.flags }, getmetatable(self))
end

function BitField:serialize()
    local out = {}
    for _, entry in ipairs(flag_entries(self.flags)) do
        out[entry.name] = entry.value ~= 0 and (self.bitfield & entry.value) == entry.value
    end
    return out
end

function BitField:toArray()
    local names = util.array()
    for _, entry in ipairs(flag_entries(self.flags)) do
        if entry.value ~= 0 and (self.bitfield & entry.value) == entry.value then
            names[#names + 1] = entry.name
        end
    end
    return names
end

function BitField:toJSON()
    return self.bitfield
end
BitField.valueOf = BitField.toJSON

function BitField:equals(other)
    return self.bitfield == resolve_for(self, other)
end

BitField.__tostring = function(self)
    return "BitField(" .. string.format("%d", self.bitfield) .. ")"
end

-- A typed bit field: its own flags enum, name lookups, and every BitField method by inheritance.
local function typed(name, flags)
    local class = util.class(name, BitField)
    class.Flags = flags
    function class.new(bits)
        local self = setmetatable({ bitfield = 0, flags = flags }, class)
        self.bitfield = resolve_bits(bits, flags)
        return self
    end
    function class.resolve(bits)
        return class.new(bits)
    end
    class.__tostring = function(self)
        return name .. "(" .. string.format("%d", self.bitfield) .. ")"
    end
    return class
end

---------------------------------------------------------------------------------------------------
-- Permissions: the Administrator bit grants every permission unless checkAdmin is false.
---------------------------------------------------------------------------------------------------

local PermissionFlagsBits = enums.PermissionFlagsBits
local PermissionsBitField = typed("PermissionsBitField", PermissionFlagsBits)

do
    local all = 0
    for _, bit in pairs(PermissionFlagsBits) do
        all = all | bit
    end
    PermissionsBitField.All = all
end
PermissionsBitField.Default = 0
PermissionsBitField.StageModerator = PermissionFlagsBits.ManageChannels
    | PermissionFlagsBits.MuteMembers | PermissionFlagsBits.MoveMembers

local ADMINISTRATOR = PermissionFlagsBits.Administrator

local function grants_all(self, checkAdmin)
    return checkAdmin ~= false and (self.bitfield & ADMINISTRATOR) == ADMINISTRATOR
end

function PermissionsBitField:has(bit, checkAdmin)
    if grants_all(self, checkAdmin) then
        return true
    end
    return BitField.has(self, bit)
end

function PermissionsBitField:any(bit, checkAdmin)
    if grants_all(self, checkAdmin) then
        return true
    end
    return BitField.any(self, bit)
end

function PermissionsBitField:missing(bit, checkAdmin)
    if grants_all(self, checkAdmin) then
        return 0
    end
    return BitField.missing(self, bit)
end

-- Calling a permissions object returns it, so code may treat it like a resolver.
PermissionsBitField.__call = function(self)
    return self
end

---------------------------------------------------------------------------------------------------
-- Intents
---------------------------------------------------------------------------------------------------

local IntentsBitField = typed("IntentsBitField", Intents)
IntentsBitField.Privileged = Intents.GuildMembers | Intents.GuildPresences | Intents.MessageContent
IntentsBitField.Default = Intents.Guilds | Intents.GuildMessages | Intents.DirectMessages

-- Names are resolved through the intent table, which also accepts other spellings.
function IntentsBitField.new(bits)
    local value
    if type(bits) == "table" and bits.bitfield == nil then
        value = Intents.resolve(bits)
    elseif type(bits) == "string" then
        value = Intents.resolve({ bits })
    else
        value = resolve_bits(bits, Intents)
    end
    return setmetatable({ bitfield = value, flags = Intents }, IntentsBitField)
end

function IntentsBitField.resolve(bits)
    return IntentsBitField.new(bits)
end

local bitfield = {
    BitField = BitField,
    PermissionsBitField = PermissionsBitField,
    IntentsBitField = IntentsBitField,
    UserFlagsBitField = typed("UserFlagsBitField", enums.UserFlags),
    ChannelFlagsBitField = typed("ChannelFlagsBitField", enums.ChannelFlags),
    MessageFlagsBitField = typed("MessageFlagsBitField", enums.MessageFlags),
    SystemChannelFlagsBitField = typed("SystemChannelFlagsBitField", enums.SystemChannelFlags),
    ActivityFlagsBitField = typed("ActivityFlagsBitField", enums.ActivityFlags),
    ApplicationFlagsBitField = typed("ApplicationFlagsBitField", enums.ApplicationFlags),
    AttachmentFlagsBitField = typed("AttachmentFlagsBitField", enums.AttachmentFlags),
    GuildMemberFlagsBitField = typed("GuildMemberFlagsBitField", enums.GuildMemberFlags),
    InviteFlagsBitField = typed("InviteFlagsBitField", enums.InviteFlags),
    RoleFlagsBitField = typed("RoleFlagsBitField", enums.RoleFlags),
    SKUFlagsBitField = typed("SKUFlagsBitField", enums.SKUFlags),
    ThreadMemberFlagsBitField = typed("ThreadMemberFlagsBitField", enums.ThreadMemberFlags),
}

return bitfield
