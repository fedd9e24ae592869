-- Sweepers: jobs that periodically remove entries from the client's caches so that a long-running
-- bot does not grow without bound. Settings map a job name to { interval, lifetime, filter } in
-- seconds; the client starts them at login.
--
-- Invariants
--   * The thread sweep removes only archived threads whose archive time is more than the
--     lifetime ago, from the client's channel cache and their guild's.
--   * Sweeps never raise for missing managers; they skip them. Ids are gathered first and removed
--     after the walk.

local util = require("discord.util")
local Constants = require("discord.constants")

local Sweepers = util.class("Sweepers")
Sweepers.SweeperKeys = Constants.SweeperKeys

local function now_ms()
    return os.time() * 1000
end

function Sweepers.new(client, settings)
    settings = type(settings) == "table" and settings or {}
    return setmetatable({
        client = client,
        settings = settings,
        options = settings,
        intervals = {},
        counts = { messages = 0, users = 0, channels = 0, guildMembers = 0, threads = 0 },
    }, Sweepers)
end

local function setting(self, name)
    local value = self.settings[name]
    if type(value) == "table" then
        return value
    end
    return {}
end

function Sweepers:start()
    self:stop()
    for name, value in pairs(self.settings) do
        if type(value) == "table" and type(value.interval) == "number" and value.interval > 0 then
            self.intervals[name] = self.client:setInterval(function()
                self:sweep(name)
            end, value.interval * 1000)
        end
    end
    return self
end

function Sweepers:stop()
    for name, id in pairs(self.intervals) do
        self.client:clearTimer(id)
        self.intervals[name] = nil
    end
    return self
end
Sweepers.destroy = Sweepers.stop

-- The filter-based jobs by setting name.
local FILTER_JOBS = {
    applicationCommands = "sweepApplicationCommands",
    autoModerationRules = "sweepAutoModerationRules",
    bans = "sweepBans",
    emojis = "sweepEmojis",
    entitlements = "sweepEntitlements",
    invites = "sweepInvites",
    presences = "sweepPresences",
    reactions = "sweepReactions",
    stageInstances = "sweepStageInstances",
    stickers = "sweepStickers",
    threadMembers = "sweepThreadMembers",
    voiceStates = "sweepVoiceStates",
}

local BUILT_IN = {
    messages = "sweepMessages",
    users = "sweepUsers",
    threads = "sweepThreads",
    guildMembers = "sweepGuildMembers",
}

function Sweepers:sweep(name)
    local method = BUILT_IN[name] or FILTER_JOBS[name]
    local count = 0
    if method ~= nil then
        count = self[method](self) or 0
    end
    if self.counts[name] ~= nil then
        self.counts[name] = count
    end
    self.client:_emit("cacheSweep", "[SWEEP] Swept " .. tostring(count) .. " " .. tostring(name))
    return count
end

local function created_ms(item)
    local created = type(item) == "table" and item.createdTimestamp or nil
    if type(created) == "function" then
        local ok, value = pcall(created, item)
        created = ok and value or nil
    end
    if type(created) == "number" then
        return created
    end
    return nil
end

-- Removes the keys of a manager's cache for which test(value, key) is true; returns the count.
local function sweep_manager(manager, test)
    if manager == nil or manager.cache == nil then
        return 0
    end
    local doomed = {}
    for key, value in pairs(manager.cache) do
        local ok, result = pcall(test, value, key)
        if ok and result then
            doomed[#doomed + 1] = key
        end
    end
    for _, key in ipairs(doomed) do
        manager.cache:delete(key)
    end
    return #doomed
end

function Sweepers:sweepMessages()
    local lifetime = setting(self, "messages").lifetime or 3600
    local cutoff = now_ms() - lifetime * 1000
    local count = 0
    for _, channel in pairs(self.client.channels.cache) do
        local messages = rawget(channel, "messages")
        count = count + sweep_manager(messages, function(message)
            local created = created_ms(message)
            return created ~= nil and created > 0 and created < cutoff
        end)
    end
    return count
end

function Sweepers:sweepUsers()
    local me = rawget(self.client, "user")
    local myId = me and tostring(me.id)
    return sweep_manager(self.client.users, function(_, key)
        return key ~= myId
    end)
end

function Sweepers:sweepThreads()
    local lifetime = setting(self, "threads").lifetime or 14400
    local cutoff = now_ms() - lifetime * 1000
    local doomed = {}
    for key, channel in pairs(self.client.channels.cache) do
        if channel:isThread() and channel.archived == true then
            local archived = channel.archiveTimestamp
            if (archived ~= nil and archived < cutoff) or (archived == nil and lifetime <= 0) then
                doomed[#doomed + 1] = key
            end
        end
    end
    for _, key in ipairs(doomed) do
        self.client:_removeChannel(key)
    end
    return #doomed
end

function Sweepers:sweepGuildMembers()
    local me = rawget(self.client, "user")
    local myId = me and tostring(me.id)
    local count = 0
    for _, guild in pairs(self.client.guilds.cache) do
        count = count + sweep_manager(rawget(guild, "members"), function(_, key)
            return key ~= myId
        end)
    end
    return count
end

local function filter_for(self, key, filter)
    if type(filter) == "function" then
        return filter
    end
    local configured = setting(self, key).filter
    if type(configured) == "function" then
        return configured
    end
    return nil
end

local function each_guild_manager(self, name, filter)
    local count = 0
    for _, guild in pairs(self.client.guilds.cache) do
        count = count + sweep_manager(rawget(guild, name), filter)
    end
    return count
end

local function guild_sweeper(key, managerName)
    return function(self, filter)
        filter = filter_for(self, key, filter)
        if filter == nil then
            return 0
        end
        return each_guild_manager(self, managerName, filter)
    end
end

Sweepers.sweepAutoModerationRules = guild_sweeper("autoModerationRules", "autoModerationRules")
Sweepers.sweepBans = guild_sweeper("bans", "bans")
Sweepers.sweepEmojis = guild_sweeper("emojis", "emojis")
Sweepers.sweepInvites = guild_sweeper("invites", "invites")
Sweepers.sweepPresences = guild_sweeper("presences", "presences")
Sweepers.sweepStageInstances = guild_sweeper("stageInstances", "stageInstances")
Sweepers.sweepStickers = guild_sweeper("stickers", "stickers")
Sweepers.sweepVoiceStates = guild_sweeper("voiceStates", "voiceStates")

function Sweepers:sweepApplicationCommands(filter)
    filter = filter_for(self, "applicationCommands", filter)
    if filter == nil then
        return 0
    end
    local application = rawget(self.client, "application")
    local count = sweep_manager(application and rawget(application, "commands"), filter)
    return count + each_guild_manager(self, "commands", filter)
end

function Sweepers:sweepEntitlements(filter)
    filter = filter_for(self, "entitlements", filter)
    if filter == nil then
        return 0
    end
    local application = rawget(self.client, "application")
    return sweep_manager(application and rawget(application, "entitlements"), filter)
end

function Sweepers:sweepReactions(filter)
    filter = filter_for(self, "reactions", filter)
    if filter == nil then
        return 0
    end
    local count = 0
    for _, channel in pairs(self.client.channels.cache) do
        local messages = rawget(channel, "messages")
        if messages ~= nil then
            for _, message in pairs(messages.cache) do
                count = count + sweep_manager(rawget(message, "reactions"), filter)
            end
        end
    end
    return count
end

function Sweepers:sweepThreadMembers(filter)
    filter = filter_for(self, "threadMembers", filter)
    if filter == nil then
        return 0
    end
    local count = 0
    for _, channel in pairs(self.client.channels.cache) do
        if channel:isThread() then
            count = count + sweep_manager(rawget(channel, "members"), filter)
        end
    end
    return count
end

-- A filter that is true for items created more than options.lifetime seconds ago.
function Sweepers.filterByLifetime(options)
    options = type(options) == "table" and options or {}
    local lifetime = options.lifetime or 0
    return function(item)
        local created = created_ms(item)
        if created == nil then
            return false
        end
        return created < now_ms() - lifetime * 1000
    end
end

function Sweepers.archivedThreadSweepFilter(lifetime)
    return Sweepers.filterByLifetime({ lifetime = lifetime or 14400 })
end

function Sweepers.expiredInviteSweepFilter(lifetime)
    return Sweepers.filterByLifetime({ lifetime = lifetime or 3600 })
end

function Sweepers.outdatedMessageSweepFilter(lifetime)
    return Sweepers.filterByLifetime({ lifetime = lifetime or 3600 })
end

return Sweepers
