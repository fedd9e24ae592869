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

SoundboardSound.__tostring = function(self)
    return "SoundboardSound(" .. tostring(rawget(self, "name") or field(self, "sound_id")) .. ")"
end

return SoundboardSound
