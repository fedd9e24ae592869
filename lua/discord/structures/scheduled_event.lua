-- GuildScheduledEvent: an event scheduled in a guild.

local base = require("discord.structures.base")

local field = base.field

local GuildScheduledEvent = base.define("GuildScheduledEvent", {
    fields = base.fields({ "guildId", "channelId", "creatorId", "privacyLevel", "entityType",
        "entityId", "entityMetadata", "userCount", "recurrenceRule" }, {
        scheduledStartTimestamp = "scheduled_start_time",
        scheduledStartAt = "scheduled_start_time",
        scheduledEndTimestamp = "scheduled_end_time",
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

return GuildScheduledEvent
