-- VoiceState: one user's voice connection state in a guild.

local base = require("discord.structures.base")

local field = base.field

local VoiceState = base.define("VoiceState", {
    fields = base.fields({ "guildId", "channelId", "userId", "sessionId",
        "requestToSpeakTimestamp" }, {
        id = function(self) return field(self, "user_id") end,
        deaf = base.bool("deaf"),
        serverDeaf = base.bool("deaf"),
        mute = base.bool("mute"),
        serverMute = base.bool("mute"),
        selfDeaf = base.bool("self_deaf"),
        selfMute = base.bool("self_mute"),
        selfVideo = base.bool("self_video"),
        streaming = base.bool("self_stream"),
        suppress = base.bool("suppress"),
    }),
    defaults = {
        { "deaf", false }, { "mute", false }, { "self_deaf", false }, { "self_mute", false },
        { "self_video", false }, { "self_stream", false }, { "suppress", false },
    },
    prepare = function(self, client, _, copied)
        local member = rawget(self, "member")
        if type(member) == "table" and not base.isInstance(member) then
            if copied then
                local copy = {}
                for key, value in pairs(member) do
                    copy[key] = value
                end
                member = copy
            end
            if member.guild_id == nil then
                member.guild_id = rawget(self, "guild_id")
            end
            rawset(self, "member", base.adopt(require("discord.member"), client, member))
        end
    end,
})

function VoiceState:guild()
    local guildId = field(self, "guild_id")
    return guildId and self.client and self.client.guilds:get(guildId) or nil
end

function VoiceState:channel()
    local channelId = field(self, "channel_id")
    return channelId and self.client and self.client.channels:get(channelId) or nil
end

VoiceState.__tostring = function(self)
    return "VoiceState(" .. tostring(field(self, "user_id")) .. ")"
end

return VoiceState
