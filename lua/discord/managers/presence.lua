-- PresenceManager: a guild's presences, keyed by user id.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance

local PresenceManager = CachedManager.extend("PresenceManager")

function PresenceManager.new(client, guild)
    local self = setmetatable({ guild = guild }, PresenceManager)
    return CachedManager.init(self, client, require("discord.structures.presence").Presence)
end

function PresenceManager:_add(data, extra)
    if type(data) == "table" and data.guild_id == nil and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

function PresenceManager:_keyOf(entry)
    return CachedManager.key_of(entry.userId)
end

function PresenceManager:resolveId(x)
    if type(x) == "table" then
        return x.userId or x.id
    end
    return x
end

return PresenceManager
