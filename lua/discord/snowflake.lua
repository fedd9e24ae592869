-- Snowflake ids: 64-bit integers that travel as decimal strings. Bits 22 and up hold milliseconds
-- since the Discord epoch, bits 17-21 the worker id, bits 12-16 the process id and bits 0-11 an
-- increment.

local util = require("discord.util")

local EPOCH = 1420070400000

local SnowflakeUtil = { EPOCH = EPOCH }

-- The 64-bit integer of an id given as a number or a decimal string; nil when it is neither.
-- Strings are read digit by digit so ids keep every bit, including ids above 2^63 as Discord
-- never sends them but as unsigned 64-bit text could hold them.
local function to_integer(id)
    if type(id) == "number" then
        local integer = math.tointeger(id)
        if integer == nil and id == id and id > -2 ^ 63 and id < 2 ^ 63 then
            integer = math.tointeger(math.floor(id))
        end
        return integer
    end
    if type(id) ~= "string" then
        return nil
    end
    local digits = id:match("^%s*(%d+)%s*$")
    if digits == nil then
        local number = tonumber(id)
        return number and to_integer(number) or nil
    end
    digits = digits:gsub("^0+(%d)", "%1")
    if #digits > 20 or (#digits == 20 and digits > "18446744073709551615") then
        return nil
    end
    local value = 0
    for i = 1, #digits do
        value = value * 10 + (digits:byte(i) - 48)
    end
    return value
end
SnowflakeUtil.to_integer = to_integer

function SnowflakeUtil.timestamp(id)
    local value = to_integer(id)
    if value == nil then
        return nil
    end
    return (value >> 22) + EPOCH
end

function SnowflakeUtil.deconstruct(id)
    local value = to_integer(id)
    if value == nil then
        return nil
    end
    return {
        id = type(id) == "string" and id or string.format("%d", value),
        timestamp = (value >> 22) + EPOCH,
        workerId = (value & 0x3E0000) >> 17,
        processId = (value & 0x1F000) >> 12,
        increment = value & 0xFFF,
    }
end

local function now_ms()
    return os.time() * 1000
end

function SnowflakeUtil.generate(timestamp)
    local ms = to_integer(timestamp)
    if ms == nil then
        ms = now_ms()
    end
    return string.format("%d", (ms - EPOCH) << 22)
end

function SnowflakeUtil.isSnowflake(id)
    if type(id) ~= "number" and type(id) ~= "string" then
        return false
    end
    local value = to_integer(id)
    return value ~= nil and value ~= 0 and (value > 0 or type(id) == "string")
end

local Snowflake = util.class("Snowflake")

function Snowflake.new(id)
    return setmetatable({ id = tostring(id) }, Snowflake)
end

function Snowflake:createdTimestamp()
    return SnowflakeUtil.timestamp(self.id)
end

function Snowflake:createdAt()
    local ms = self:createdTimestamp()
    if ms == nil then
        return nil
    end
    return os.date("!%Y-%m-%dT%H:%M:%S+00:00", ms // 1000)
end

function Snowflake:__tostring()
    return self.id
end

function Snowflake.__eq(a, b)
    return tostring(a.id) == tostring(b.id)
end

return { SnowflakeUtil = SnowflakeUtil, Snowflake = Snowflake }
