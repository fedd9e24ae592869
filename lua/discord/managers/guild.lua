-- GuildManager: the client's guilds.

local CachedManager = require("discord.managers.base")

local GuildManager = CachedManager.extend("GuildManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildManager.new(client)
    local self = setmetatable({}, GuildManager)
    return CachedManager.init(self, client, require("discord.guild"))
end

function GuildManager:fetch(id, callback)
    id = self:resolveId(id)
    return self:_fetchOne(id, Routes().guild(id), callback)
end

function GuildManager:create(options, callback)
    local body = require("discord.typedefs").GuildCreateOptions(options or {})
    self:_requestOne("POST", Routes().guilds(), body, callback)
    return self
end

GuildManager["delete"] = function(self, guild, callback)
    local id = self:resolveId(guild)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().guild(id), {}, callback)
end

return GuildManager
