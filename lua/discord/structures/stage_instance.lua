-- StageInstance: a live stage in a stage channel.

local base = require("discord.structures.base")

local StageInstance = base.define("StageInstance", {
    fields = base.fields({ "guildId", "channelId", "privacyLevel", "guildScheduledEventId" }, {
        discoverableDisabled = base.bool("discoverable_disabled"),
    }),
})

function StageInstance:guild()
    local id = self.guildId
    return id and self.client and self.client.guilds:get(id) or nil
end

function StageInstance:channel()
    local id = self.channelId
    return id and self.client and self.client.channels:get(id) or nil
end

return StageInstance
