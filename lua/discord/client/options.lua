-- Client option defaults and their resolution, and the per-manager cache settings (`makeCache`).
--
-- `makeCache(managerName)` answers, for a manager class name, how much that manager may keep: nil
-- (no limit), a number (the most entries; 0 keeps nothing) or { maxSize, keepOverLimit }.

local Intents = require("discord.intents")

local Options = {}

Options.DefaultMakeCacheSettings = { MessageManager = 200 }

function Options.defaultSweeperSettings()
    return { threads = { interval = 3600, lifetime = 14400 } }
end
Options.DefaultSweeperSettings = Options.defaultSweeperSettings()

-- A makeCache function giving the entry of settings under each manager name.
function Options.cacheWithLimits(settings)
    settings = type(settings) == "table" and settings or {}
    return function(managerName)
        return settings[managerName]
    end
end

function Options.cacheEverything()
    return function() return nil end
end

function Options.createDefault()
    return {
        failIfNotExists = true,
        closeTimeout = 5000,
        waitGuildTimeout = 15000,
        enforceNonce = false,
        allowedMentions = nil,
        presence = nil,
        rest = nil,
        sweepers = Options.defaultSweeperSettings(),
        makeCache = Options.cacheWithLimits(Options.DefaultMakeCacheSettings),
        partials = {},
        intents = 0,
    }
end

-- The cache size limit of a manager: a number result of makeCache, or the maxSize of a table
-- result; nil when there is none.
function Options.cacheLimit(resolved, managerName)
    local maxSize = Options.cacheSettings(resolved, managerName)
    return maxSize
end

-- maxSize (a number or nil) and keepOverLimit (a function or nil) of a manager.
function Options.cacheSettings(resolved, managerName)
    if type(resolved) ~= "table" or type(resolved.makeCache) ~= "function" then
        return nil, nil
    end
    local ok, setting = pcall(resolved.makeCache, managerName)
    if not ok then
        return nil, nil
    end
    if type(setting) == "number" then
        return setting, nil
    end
    if type(setting) == "table" then
        local maxSize = tonumber(setting.maxSize)
        local keep = setting.keepOverLimit
        return maxSize, type(keep) == "function" and keep or nil
    end
    return nil, nil
end

function Options.resolve(userOptions)
    local user = type(userOptions) == "table" and userOptions or {}
    local resolved = Options.createDefault()
    for key, value in pairs(user) do
        resolved[key] = value
    end
    resolved.intents = Intents.resolve(user.intents)
    local bitfield = require("discord.bitfield")
    resolved.intentsBitfield = bitfield.IntentsBitField.new(resolved.intents)
    resolved.partials = type(user.partials) == "table" and user.partials or {}
    resolved.partialSet = require("discord.client.partials").resolve(resolved.partials)
    resolved.failIfNotExists = user.failIfNotExists ~= false
    if type(user.makeCache) ~= "function" then
        resolved.makeCache = Options.cacheWithLimits(Options.DefaultMakeCacheSettings)
    end
    if type(user.sweepers) ~= "table" then
        resolved.sweepers = Options.defaultSweeperSettings()
    end
    return resolved
end

return Options
