-- StageInstanceManager: a guild's stage instances.

local CachedManager = require("discord.managers.base")

local StageInstanceManager = CachedManager.extend("StageInstanceManager")

local function Routes()
    return require("discord.rest").Routes
end

function StageInstanceManager.new(client, guild)
    local self = setmetatable({ guild = guild }, StageInstanceManager)
    return CachedManager.init(self, client, require("discord.structures.stage_instance"))
end

function StageInstanceManager:create(options, callback)
    local body = {}
    for key, value in pairs(type(options) == "table" and options or {}) do
        body[key] = value
    end
    body.channel_id = body.channel_id or body.channelId
        or (type(body.channel) == "table" and body.channel.id or nil)
    body.channelId, body.channel = nil, nil
    self:_requestOne("POST", Routes().stageInstances(), body, callback)
    return self
end

function StageInstanceManager:fetch(channelId, callback)
    if type(channelId) == "function" then
        channelId, callback = nil, channelId
    end
    channelId = self:resolveId(channelId) or (self.guild and self.guild.id)
    self:_requestOne("GET", Routes().stageInstance(channelId), {}, callback)
    return self
end

function StageInstanceManager:edit(channelId, options, callback)
    self:_requestOne("PATCH", Routes().stageInstance(self:resolveId(channelId)), options or {},
        callback)
    return self
end

StageInstanceManager["delete"] = function(self, channelId, callback)
    return self:_requestRaw("DELETE", Routes().stageInstance(self:resolveId(channelId)), {},
        callback)
end

return StageInstanceManager
