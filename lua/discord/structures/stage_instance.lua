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

local function Routes()
    return require("discord.rest").Routes
end

local function manager_of(self)
    local guild = self:guild()
    return guild and guild.stageInstances or nil
end

function StageInstance:edit(options, callback)
    local body = require("discord.typedefs").StageInstanceEditOptions(options or {})
    local manager = manager_of(self)
    if manager ~= nil then
        manager:edit(self.channelId, body, callback)
        return self
    end
    local util = require("discord.util")
    util.request(self.client, "PATCH", Routes().stageInstance(self.channelId), body,
        util.with_wrapped(self.client, StageInstance.wrap, callback))
    return self
end

StageInstance["delete"] = function(self, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:delete(self.channelId, callback)
        return self
    end
    require("discord.util").request(self.client, "DELETE", Routes().stageInstance(self.channelId),
        {}, callback)
    return self
end

function StageInstance:setTopic(topic, callback)
    return self:edit({ topic = topic }, callback)
end

function StageInstance:guildScheduledEvent()
    local id = self.guildScheduledEventId
    local guild = self:guild()
    return id and guild and guild.scheduledEvents:get(id) or nil
end

StageInstance.__tostring = function(self)
    return "StageInstance(" .. tostring(rawget(self, "topic") or rawget(self, "id")) .. ")"
end

base.addAccessors(StageInstance)

return StageInstance
