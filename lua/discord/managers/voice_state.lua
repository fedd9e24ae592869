-- VoiceStateManager: a guild's voice states, keyed by user id.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance

local VoiceStateManager = CachedManager.extend("VoiceStateManager")

local function Routes()
    return require("discord.rest").Routes
end

function VoiceStateManager.new(client, guild)
    local self = setmetatable({ guild = guild }, VoiceStateManager)
    return CachedManager.init(self, client, require("discord.structures.voicestate"))
end

function VoiceStateManager:_add(data, extra)
    if type(data) == "table" and data.guild_id == nil and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

function VoiceStateManager:_keyOf(entry)
    return CachedManager.key_of(entry.userId)
end

function VoiceStateManager:resolveId(x)
    if type(x) == "table" then
        return x.userId or x.id
    end
    return x
end

function VoiceStateManager:fetch(userId, options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    if userId == nil then
        error("VoiceStateManager:fetch requires a user id", 2)
    end
    userId = self:resolveId(userId)
    return self:_fetchOne(userId, Routes().guildVoiceState(self.guild.id, userId), callback,
        options.force)
end

return VoiceStateManager
