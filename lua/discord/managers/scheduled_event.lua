-- GuildScheduledEventManager: a guild's scheduled events.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance

local GuildScheduledEventManager = CachedManager.extend("GuildScheduledEventManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildScheduledEventManager.new(client, guild)
    local self = setmetatable({ guild = guild }, GuildScheduledEventManager)
    return CachedManager.init(self, client, require("discord.structures.scheduled_event"))
end

function GuildScheduledEventManager:_add(data, extra)
    if type(data) == "table" and data.guild_id == nil and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

local function first(t, ...)
    for i = 1, select("#", ...) do
        local value = t[select(i, ...)]
        if value ~= nil then
            return value
        end
    end
    return nil
end

local function event_body(options, creating)
    options = type(options) == "table" and options or {}
    local channel = first(options, "channelId", "channel_id", "channel")
    if type(channel) == "table" then
        channel = channel.id
    end
    local image = options.image
    if image ~= nil then
        image = require("discord.util").resolveImage(image)
    end
    local body = {
        name = options.name,
        scheduled_start_time = first(options, "scheduledStartTime", "scheduled_start_time"),
        scheduled_end_time = first(options, "scheduledEndTime", "scheduled_end_time"),
        privacy_level = first(options, "privacyLevel", "privacy_level"),
        entity_type = first(options, "entityType", "entity_type"),
        channel_id = channel,
        entity_metadata = first(options, "entityMetadata", "entity_metadata"),
        description = options.description,
        image = image,
        _reason = options.reason,
    }
    if creating then
        if body.privacy_level == nil then
            body.privacy_level = 2
        end
    else
        body.status = options.status
    end
    return body
end

local function with_user_count(path, options)
    if options.withUserCount ~= false then
        return path .. "?with_user_count=true"
    end
    return path
end

function GuildScheduledEventManager:fetch(id, options, callback)
    if type(id) == "function" then
        id, options, callback = nil, nil, id
    elseif type(id) == "table" and id.id == nil then
        id, options, callback = nil, id, options
    end
    options, callback = CachedManager.options_and_callback(options, callback)
    if id == nil then
        self:_requestMany("GET", with_user_count(Routes().guildScheduledEvents(self.guild.id),
            options), callback)
        return self
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, with_user_count(Routes().guildScheduledEvent(self.guild.id, id),
        options), callback, options.force)
end

function GuildScheduledEventManager:create(options, callback)
    if self.guild == nil then
        error("GuildScheduledEventManager:create requires a guild", 2)
    end
    self:_requestOne("POST", Routes().guildScheduledEvents(self.guild.id), event_body(options, true),
        callback)
    return self
end

function GuildScheduledEventManager:edit(id, options, callback)
    self:_requestOne("PATCH", Routes().guildScheduledEvent(self.guild.id, self:resolveId(id)),
        event_body(options, false), callback)
    return self
end

GuildScheduledEventManager["delete"] = function(self, id, callback)
    id = self:resolveId(id)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().guildScheduledEvent(self.guild.id, id), {},
        callback)
end

function GuildScheduledEventManager:fetchSubscribers(id, options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local parts = {}
    if options.limit ~= nil then
        parts[#parts + 1] = "limit=" .. Routes().encode(options.limit)
    end
    if options.withMember or options.with_member then
        parts[#parts + 1] = "with_member=true"
    end
    local path = Routes().guildScheduledEventUsers(self.guild.id, self:resolveId(id))
    if #parts > 0 then
        path = path .. "?" .. table.concat(parts, "&")
    end
    return self:_requestRaw("GET", path, {}, callback)
end

return GuildScheduledEventManager
