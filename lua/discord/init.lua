-- The `discord` package: one table that gathers every export of the library, so a bot needs only
-- `local discord = require("discord")`. `discord.use(...)` picks several exports at once.

local discord = {}

local function export(name, value)
    if value == nil then
        error("discord: export '" .. name .. "' has no value", 2)
    end
    local existing = rawget(discord, name)
    if existing ~= nil and existing ~= value then
        error("discord: export '" .. name .. "' is defined twice", 2)
    end
    discord[name] = value
end

-- Exports every member of a table whose name is not taken yet.
local function export_members(source, filter)
    local names = {}
    for name in pairs(source) do
        if type(name) == "string" then
            names[#names + 1] = name
        end
    end
    table.sort(names)
    for _, name in ipairs(names) do
        local value = source[name]
        if (filter == nil or filter(name, value)) and rawget(discord, name) == nil then
            discord[name] = value
        end
    end
end

---------------------------------------------------------------------------------------------------
-- Version
---------------------------------------------------------------------------------------------------

local Constants = require("discord.constants")
export("version", Constants.ModuleVersion)

---------------------------------------------------------------------------------------------------
-- Containers and ids
---------------------------------------------------------------------------------------------------

local Collection = require("discord.collection")
export("Collection", Collection)
export("LimitedCollection", Collection.LimitedCollection)

local snowflake = require("discord.snowflake")
export("Snowflake", snowflake.Snowflake)
export("SnowflakeUtil", snowflake.SnowflakeUtil)

---------------------------------------------------------------------------------------------------
-- Bit fields
---------------------------------------------------------------------------------------------------

local bitfield = require("discord.bitfield")
export_members(bitfield)

---------------------------------------------------------------------------------------------------
-- Errors
---------------------------------------------------------------------------------------------------

local errors = require("discord.errors")
export("errors", errors)
export("DiscordAPIErrorCodes", errors.DiscordAPIErrorCodes)
for _, name in ipairs({
    "RavelinError", "APIError", "HTTPError", "GatewayError", "AuthenticationError",
    "RateLimitError", "ValidationError", "PermissionError", "RuntimeError",
}) do
    export(name, errors[name])
end

---------------------------------------------------------------------------------------------------
-- Formatters
---------------------------------------------------------------------------------------------------

local Formatters = require("discord.formatters")
export("Formatters", Formatters)
export("TimestampStyles", Formatters.TimestampStyles)
export("HeadingLevel", Formatters.HeadingLevel)
export("Faces", Formatters.Faces)
export_members(Formatters, function(_, value) return type(value) == "function" end)

---------------------------------------------------------------------------------------------------
-- Helpers
---------------------------------------------------------------------------------------------------

local util = require("discord.util")
export("util", util)
export("null", util.null)
for _, name in ipairs({
    "parseEmoji", "resolvePartialEmoji", "resolveColor", "resolveImage", "resolveBase64",
    "resolveInviteCode", "resolveGuildTemplateCode", "resolveSKUId", "parseWebhookURL",
    "toSnakeCase", "flatten", "verifyString", "discordSort", "cleanContent",
    "cleanCodeBlockContent",
}) do
    export(name, util[name])
end

---------------------------------------------------------------------------------------------------
-- Constants
---------------------------------------------------------------------------------------------------

export("Constants", Constants)
for _, name in ipairs({
    "HolographicStyle", "SweeperKeys", "TextBasedChannelTypes", "VoiceBasedChannelTypes",
    "ThreadChannelTypes", "DMChannelTypes", "SelectMenuTypes", "MaxBulkDeletableMessageAge",
    "ModuleVersion",
}) do
    export(name, Constants[name])
end

---------------------------------------------------------------------------------------------------
-- Enums and intents
---------------------------------------------------------------------------------------------------

local Intents = require("discord.intents")
export("Intents", Intents)
export("GatewayIntentBits", Intents)

local enums = require("discord.enums")
for name, value in pairs(enums) do
    export(name, value)
end

---------------------------------------------------------------------------------------------------
-- CDN
---------------------------------------------------------------------------------------------------

local CDN = require("discord.cdn")
export("CDN", CDN)
export("cdn", CDN.new())

---------------------------------------------------------------------------------------------------
-- Picking exports
---------------------------------------------------------------------------------------------------

-- Returns the named exports in order: `local Client, Events = discord.use("Client", "Events")`.
function discord.use(...)
    local count = select("#", ...)
    local values = {}
    for i = 1, count do
        local name = select(i, ...)
        local value = rawget(discord, name)
        if value == nil then
            error("discord.use: unknown export '" .. tostring(name) .. "'", 2)
        end
        values[i] = value
    end
    return table.unpack(values, 1, count)
end

return discord
