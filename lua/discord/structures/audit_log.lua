-- The audit log: GuildAuditLogEntry and GuildAuditLogs.

local base = require("discord.structures.base")
local Collection = require("discord.collection")

local field = base.field

local Targets = {}
for _, name in ipairs({ "All", "Guild", "Channel", "User", "Role", "Invite", "Webhook", "Emoji",
    "Message", "Integration", "StageInstance", "Sticker", "Thread", "GuildScheduledEvent",
    "ApplicationCommand", "AutoModeration", "GuildOnboarding" }) do
    Targets[name] = name
end

-- Upper bounds (exclusive) of the action numbers of each target, in order.
local TARGET_RANGES = {
    { 10, "Guild" }, { 20, "Channel" }, { 30, "User" }, { 40, "Role" }, { 50, "Invite" },
    { 60, "Webhook" }, { 70, "Emoji" }, { 80, "Message" }, { 83, "Integration" },
    { 86, "StageInstance" }, { 100, "Sticker" }, { 110, "GuildScheduledEvent" }, { 120, "Thread" },
    { 130, "ApplicationCommand" }, { 150, "AutoModeration" }, { 160, "GuildOnboarding" },
}

local function set_of(list)
    local set = {}
    for _, value in ipairs(list) do
        set[value] = true
    end
    return set
end

local CREATE = set_of({ 10, 13, 20, 22, 28, 30, 40, 50, 60, 80, 83, 90, 100, 110, 140 })
local DELETE = set_of({ 12, 15, 21, 23, 32, 42, 52, 62, 72, 73, 82, 85, 92, 102, 112, 142 })
local UPDATE = set_of({ 1, 11, 14, 24, 25, 31, 41, 51, 61, 81, 84, 91, 101, 111, 121, 141 })

local GuildAuditLogEntry
GuildAuditLogEntry = base.define("GuildAuditLogEntry", {
    fields = base.fields({ "targetId", "guildId" }, {
        actionType = "action_type",
        action = "action_type",
        executorId = "user_id",
        changes = function(self)
            return field(self, "changes") or setmetatable({}, { __jsontype = "array" })
        end,
        extra = "options",
        options = "options",
        executor = function(self)
            local user = rawget(self, "executor")
            if user ~= nil then
                return user
            end
            local data = field(self, "user")
            if type(data) == "table" then
                user = require("discord.user").wrap(self.client, data)
                rawset(self, "executor", user)
                return user
            end
            local id = field(self, "user_id")
            return id and self.client and self.client.users:get(id) or nil
        end,
        targetType = function(self)
            return GuildAuditLogEntry.targetType(field(self, "action_type"))
        end,
    }),
    own = { "guild", "executor" },
    prepare = function(self, client, guild)
        if guild ~= nil then
            rawset(self, "guild", guild)
        elseif client ~= nil and rawget(self, "guild_id") ~= nil then
            rawset(self, "guild", client.guilds:get(rawget(self, "guild_id")))
        end
    end,
})

GuildAuditLogEntry.Targets = Targets

function GuildAuditLogEntry.targetType(action)
    action = tonumber(action)
    if action == nil then
        return Targets.All
    end
    for _, range in ipairs(TARGET_RANGES) do
        if action < range[1] then
            return range[2]
        end
    end
    return Targets.All
end

function GuildAuditLogEntry.actionType(action)
    if CREATE[action] then
        return "Create"
    elseif DELETE[action] then
        return "Delete"
    elseif UPDATE[action] then
        return "Update"
    end
    return "All"
end

function GuildAuditLogEntry:isAction(action)
    return field(self, "action_type") == action
end

function GuildAuditLogEntry:isUpdate()
    return UPDATE[field(self, "action_type")] == true
end

function GuildAuditLogEntry:target()
    local id = field(self, "target_id")
    if id == nil then
        return nil
    end
    local kind = self.targetType
    local client = self.client
    local guild = rawget(self, "guild")
    if kind == Targets.Guild then
        return guild
    elseif kind == Targets.User then
        return (client and client.users:get(id)) or { id = id }
    elseif kind == Targets.Channel or kind == Targets.Thread then
        return (client and client.channels:get(id)) or { id = id }
    elseif guild ~= nil and kind == Targets.Role then
        return guild.roles:get(id) or { id = id }
    elseif guild ~= nil and kind == Targets.Emoji then
        return guild.emojis:get(id) or { id = id }
    elseif guild ~= nil and kind == Targets.Sticker then
        return guild.stickers:get(id) or { id = id }
    end
    return { id = id }
end

local GuildAuditLogs = {}
GuildAuditLogs.__index = GuildAuditLogs
GuildAuditLogs.__name = "GuildAuditLogs"

local function by_id(list, wrap)
    local out = Collection.new()
    for _, item in ipairs(type(list) == "table" and list or {}) do
        if type(item) == "table" and item.id ~= nil then
            out:set(tostring(item.id), wrap and wrap(item) or item)
        end
    end
    return out
end

function GuildAuditLogs.wrap(client, data, guild)
    if type(data) ~= "table" then
        return nil
    end
    local User = require("discord.user")
    local self = setmetatable({ client = client, guild = guild, raw = data }, GuildAuditLogs)
    self.users = by_id(data.users, function(item)
        local user = User.wrap(client, item)
        if client ~= nil then
            client.users:_add(user)
        end
        return user
    end)
    self.webhooks = by_id(data.webhooks)
    self.integrations = by_id(data.integrations)
    self.applicationCommands = by_id(data.application_commands)
    self.autoModerationRules = by_id(data.auto_moderation_rules)
    self.entries = by_id(data.audit_log_entries, function(item)
        local entry = GuildAuditLogEntry.wrap(client, item, guild)
        if rawget(entry, "executor") == nil and item.user_id ~= nil then
            rawset(entry, "executor", self.users:get(tostring(item.user_id)))
        end
        return entry
    end)
    return self
end

base.addAccessors(GuildAuditLogEntry)

return { GuildAuditLogEntry = GuildAuditLogEntry, GuildAuditLogs = GuildAuditLogs }
