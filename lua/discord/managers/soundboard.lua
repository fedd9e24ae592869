-- GuildSoundboardSoundManager: a guild's soundboard sounds, keyed by sound id.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance

local GuildSoundboardSoundManager = CachedManager.extend("GuildSoundboardSoundManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildSoundboardSoundManager.new(client, guild)
    local self = setmetatable({ guild = guild }, GuildSoundboardSoundManager)
    return CachedManager.init(self, client, require("discord.structures.soundboard"))
end

function GuildSoundboardSoundManager:_add(data, extra)
    if type(data) == "table" and data.guild_id == nil and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

function GuildSoundboardSoundManager:_keyOf(entry)
    return CachedManager.key_of(entry.soundId)
end

function GuildSoundboardSoundManager:resolveId(x)
    if type(x) == "table" then
        return x.soundId or x.sound_id or x.id
    end
    return x
end

function GuildSoundboardSoundManager:fetch(id, options, callback)
    if type(id) == "function" then
        id, options, callback = nil, nil, id
    end
    options, callback = CachedManager.options_and_callback(options, callback)
    if id == nil then
        self:_requestMany("GET", Routes().guildSoundboardSounds(self.guild.id), callback,
            CachedManager.items_of)
        return self
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, Routes().guildSoundboardSound(self.guild.id, id), callback,
        options.force)
end

function GuildSoundboardSoundManager:create(options, callback)
    if self.guild == nil then
        error("GuildSoundboardSoundManager:create requires a guild", 2)
    end
    self:_requestOne("POST", Routes().guildSoundboardSounds(self.guild.id), options or {}, callback)
    return self
end

function GuildSoundboardSoundManager:edit(id, options, callback)
    self:_requestOne("PATCH", Routes().guildSoundboardSound(self.guild.id, self:resolveId(id)),
        options or {}, callback)
    return self
end

GuildSoundboardSoundManager["delete"] = function(self, id, callback)
    id = self:resolveId(id)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().guildSoundboardSound(self.guild.id, id), {},
        callback)
end

return GuildSoundboardSoundManager
