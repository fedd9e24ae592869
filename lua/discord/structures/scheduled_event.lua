-- GuildScheduledEvent: an event scheduled in a guild.

local base = require("discord.structures.base")

local field = base.field

local GuildScheduledEvent = base.define("GuildScheduledEvent", {
    fields = base.fields({ "guildId", "channelId", "creatorId", "privacyLevel", "entityType",
        "entityId", "entityMetadata", "userCount", "recurrenceRule" }, {
        scheduledStartTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "scheduled_start_time"))
        end,
        scheduledStartAt = "scheduled_start_time",
        scheduledEndTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "scheduled_end_time"))
        end,
        scheduledEndAt = "scheduled_end_time",
        partial = function(self) return field(self, "name") == nil end,
    }),
})

function GuildScheduledEvent:isActive() return field(self, "status") == 2 end
function GuildScheduledEvent:isCanceled() return field(self, "status") == 4 end
function GuildScheduledEvent:isCompleted() return field(self, "status") == 3 end
function GuildScheduledEvent:isScheduled() return field(self, "status") == 1 end

function GuildScheduledEvent:url()
    return "https://discord.com/events/" .. tostring(self.guildId) .. "/" .. tostring(self.id)
end

function GuildScheduledEvent:guild()
    local id = self.guildId
    return id and self.client and self.client.guilds:get(id) or nil
end

function GuildScheduledEvent:channel()
    local id = self.channelId
    return id and self.client and self.client.channels:get(id) or nil
end

function GuildScheduledEvent:coverImageURL(options)
    local image = field(self, "image")
    if image == nil then
        return nil
    end
    return require("discord.cdn").new():guildScheduledEventCover(self.id, image, options)
end

local function Routes()
    return require("discord.rest").Routes
end

local function manager_of(self)
    local guild = self:guild()
    return guild and guild.scheduledEvents or nil
end

-- Edits the event through the guild's event manager, else with a PATCH.
function GuildScheduledEvent:edit(options, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:edit(self, options, callback)
        return self
    end
    local util = require("discord.util")
    local body = require("discord.typedefs").GuildScheduledEventEditOptions(options or {})
    body.status = type(options) == "table" and options.status or nil
    util.request(self.client, "PATCH", Routes().guildScheduledEvent(self.guildId, self.id), body,
        util.with_wrapped(self.client, GuildScheduledEvent.wrap, callback))
    return self
end

function GuildScheduledEvent:fetch(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local manager = manager_of(self)
    if manager ~= nil then
        local copy = { force = true }
        for key, value in pairs(type(options) == "table" and options or {}) do
            copy[key] = value
        end
        manager:fetch(self.id, copy, callback)
        return self
    end
    local util = require("discord.util")
    util.request(self.client, "GET", Routes().guildScheduledEvent(self.guildId, self.id)
        .. "?with_user_count=true", "", util.with_wrapped(self.client, GuildScheduledEvent.wrap,
        callback))
    return self
end

GuildScheduledEvent["delete"] = function(self, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:delete(self, callback)
        return self
    end
    require("discord.util").request(self.client, "DELETE",
        Routes().guildScheduledEvent(self.guildId, self.id), {}, callback)
    return self
end

function GuildScheduledEvent:fetchSubscribers(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local manager = manager_of(self)
    if manager ~= nil then
        manager:fetchSubscribers(self, options, callback)
        return self
    end
    options = type(options) == "table" and options or {}
    local path = Routes().guildScheduledEventUsers(self.guildId, self.id)
        .. Routes().orderedQuery({ { "limit", options.limit },
            { "with_member", (options.withMember or options.with_member) and true or nil } })
    require("discord.util").request(self.client, "GET", path, "", callback)
    return self
end

local SETTERS = {
    setName = "name", setScheduledStartTime = "scheduledStartTime",
    setScheduledEndTime = "scheduledEndTime", setDescription = "description", setStatus = "status",
}
for method, key in pairs(SETTERS) do
    GuildScheduledEvent[method] = function(self, value, reason, callback)
        if type(reason) == "function" then
            reason, callback = nil, reason
        end
        return self:edit({ [key] = value, reason = reason }, callback)
    end
end

-- Sets the location of an external event, keeping the rest of its metadata.
function GuildScheduledEvent:setLocation(location, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local metadata = {}
    local current = field(self, "entity_metadata")
    for key, value in pairs(type(current) == "table" and current or {}) do
        metadata[key] = value
    end
    metadata.location = location
    return self:edit({ entityMetadata = metadata, reason = reason }, callback)
end

-- The event's link; with a channel, a new invite to that channel pointing at the event (the
-- invite is given to the callback).
function GuildScheduledEvent:createInviteURL(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local channel = options.channelId or options.channel_id or options.channel or self.channelId
    if type(channel) == "table" then
        channel = channel.id
    end
    if channel == nil then
        local url = self:url()
        if callback then
            callback(nil, url)
        end
        return url
    end
    local body = {
        max_age = options.maxAge or options.max_age or 0,
        unique = true,
        target_type = 1,
        _reason = options.reason,
    }
    local util = require("discord.util")
    local path = Routes().channelInvites(channel)
    if callback == nil then
        self.client:_rest("POST", path, body)
        return self
    end
    util.request(self.client, "POST", path, body, function(err, data, response)
        if err then
            return callback(err, nil, response)
        end
        local code = type(data) == "table" and data.code or nil
        local url = code and require("discord.structures.invite").InviteBase .. code or nil
        if url ~= nil then
            url = url .. "?event=" .. tostring(self.id)
        end
        callback(nil, url, response)
    end)
    return self
end

GuildScheduledEvent.__tostring = function(self)
    return "GuildScheduledEvent(" .. tostring(field(self, "name") or rawget(self, "id")) .. ")"
end

base.addAccessors(GuildScheduledEvent)

return GuildScheduledEvent
