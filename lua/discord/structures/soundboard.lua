-- SoundboardSound: a sound of a guild's soundboard (or a default one).

local base = require("discord.structures.base")

local field = base.field

local SoundboardSound = base.define("SoundboardSound", {
    fields = base.fields({ "soundId", "emojiId", "emojiName", "guildId" }, {
        id = function(self) return field(self, "sound_id") end,
        available = base.notFalse("available"),
        emoji = function(self)
            local id, name = field(self, "emoji_id"), field(self, "emoji_name")
            if id == nil and name == nil then
                return nil
            end
            return { id = id, name = name }
        end,
    }),
})

function SoundboardSound:guild()
    local id = field(self, "guild_id")
    return id and self.client and self.client.guilds:get(id) or nil
end

function SoundboardSound:url()
    return require("discord.cdn").new():soundboardSound(field(self, "sound_id"))
end

function SoundboardSound:equals(other)
    return type(other) == "table" and tostring(other.soundId) == tostring(self.soundId)
end

function SoundboardSound:createdTimestamp()
    return require("discord.snowflake").SnowflakeUtil.timestamp(field(self, "sound_id"))
end

local function Routes()
    return require("discord.rest").Routes
end

-- Plays the sound in a voice channel the bot is connected to.
function SoundboardSound:send(channel, callback)
    if type(channel) == "table" then
        channel = channel.id
    end
    local body = { sound_id = field(self, "sound_id"), source_guild_id = field(self, "guild_id") }
    require("discord.util").request(self.client, "POST", Routes().channelSoundboardSound(channel),
        body, callback)
    return self
end

function SoundboardSound:edit(options, callback)
    local guildId = field(self, "guild_id")
    if guildId == nil then
        error("SoundboardSound:edit requires a guild sound", 2)
    end
    local body = require("discord.typedefs").GuildSoundboardSoundEditOptions(options or {})
    local guild = self:guild()
    if guild ~= nil then
        guild.soundboardSounds:edit(self, body, callback)
        return self
    end
    local util = require("discord.util")
    util.request(self.client, "PATCH", Routes().guildSoundboardSound(guildId, self.soundId), body,
        util.with_wrapped(self.client, SoundboardSound.wrap, callback))
    return self
end

SoundboardSound["delete"] = function(self, callback)
    local guildId = field(self, "guild_id")
    if guildId == nil then
        error("SoundboardSound:delete requires a guild sound", 2)
    end
    local guild = self:guild()
    if guild ~= nil then
        guild.soundboardSounds:delete(self, callback)
        return self
    end
    require("discord.util").request(self.client, "DELETE",
        Routes().guildSoundboardSound(guildId, self.soundId), {}, callback)
    return self
end

function SoundboardSound:createdAt()
    return require("discord.snowflake").Snowflake.new(field(self, "sound_id")):createdAt()
end

SoundboardSound.__tostring = function(self)
    return "SoundboardSound(" .. tostring(rawget(self, "name") or field(self, "sound_id")) .. ")"
end

base.addAccessors(SoundboardSound)

return SoundboardSound
