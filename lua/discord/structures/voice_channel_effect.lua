-- VoiceChannelEffect: an effect (emoji or soundboard sound) sent in a voice channel.

local base = require("discord.structures.base")

local VoiceChannelEffect = base.define("VoiceChannelEffect", {
    fields = base.fields({ "guildId", "channelId", "userId", "animationType", "animationId",
        "soundId", "soundVolume" }),
})

function VoiceChannelEffect:soundboardSound()
    local guildId, soundId = self.guildId, self.soundId
    local guild = guildId and self.client and self.client.guilds:get(guildId)
    return guild and soundId and guild.soundboardSounds:get(soundId) or nil
end

base.addAccessors(VoiceChannelEffect, { "guild", "channel", "user", "member" })

return VoiceChannelEffect
