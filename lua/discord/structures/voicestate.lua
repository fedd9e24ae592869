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
    -- The payload's member is kept aside (under "_member"), so `member()` stays a method.
    own = { "member" },
    prepare = function(self, client, _, copied)
        local member = rawget(self, "_member")
        if type(member) == "table" and not base.isInstance(member) then
            rawset(self, "_member", require("discord.member")._adoptNested(client, member, copied,
                rawget(self, "guild_id")))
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

function VoiceState:user()
    local userId = field(self, "user_id")
    return userId and self.client and self.client.users:get(userId) or nil
end

-- The member: the one that came with the state, else the guild's cached one.
function VoiceState:member()
    local member = rawget(self, "_member")
    if member ~= nil then
        return member
    end
    local guild = self:guild()
    local userId = field(self, "user_id")
    return guild and userId and guild.members:get(userId) or nil
end

local function Routes()
    return require("discord.rest").Routes
end

local function is_me(self)
    local client = self.client
    local me = client and rawget(client, "user")
    local userId = field(self, "user_id")
    return me ~= nil and userId ~= nil and tostring(me.id) == tostring(userId)
end

local function channel_id_of(value)
    if type(value) == "table" and not require("discord.util").is_json_null(value) then
        return value.id
    end
    return value
end

-- Edits the voice state. Stage options (suppress, requestToSpeak, request_to_speak_timestamp)
-- and edits of the bot's own state go to the voice-state route: the bot's own at "@me", another
-- member's at its user id (Discord lets a bot only un-suppress or suppress others there).
-- Anything else edits the member (mute, deaf, channel).
function VoiceState:edit(options, callback)
    options = type(options) == "table" and options or {}
    local util = require("discord.util")
    local guildId = field(self, "guild_id")
    local userId = field(self, "user_id")
    local stage = options.suppress ~= nil or options.requestToSpeak ~= nil
        or options.request_to_speak_timestamp ~= nil
    local mine = is_me(self)
    if stage or mine then
        -- Discord wants the stage channel with every such edit: the state's own by default.
        local body = {
            channel_id = channel_id_of(options.channelId or options.channel_id or options.channel)
                or field(self, "channel_id"),
        }
        if options.suppress ~= nil then
            body.suppress = options.suppress == true
        end
        if options.requestToSpeak == true then
            body.request_to_speak_timestamp = util.iso_from_ms(util.now_ms())
        elseif options.requestToSpeak == false then
            body.request_to_speak_timestamp = util.null
        elseif options.request_to_speak_timestamp ~= nil then
            body.request_to_speak_timestamp = options.request_to_speak_timestamp
        end
        local path = Routes().guildVoiceState(guildId, mine and "@me" or userId)
        util.request(self.client, "PATCH", path, body, callback)
        return self
    end
    local body = {}
    if options.mute ~= nil then
        body.mute = options.mute == true
    end
    if options.deaf ~= nil then
        body.deaf = options.deaf == true
    end
    local channel = options.channelId or options.channel_id or options.channel
    if channel ~= nil then
        body.channel_id = channel_id_of(channel)
    end
    body._reason = options.reason
    util.request(self.client, "PATCH", Routes().guildMember(guildId, userId), body, callback)
    return self
end

function VoiceState:setRequestToSpeak(request, callback)
    return self:edit({ requestToSpeak = request ~= false }, callback)
end

function VoiceState:setSuppressed(suppressed, callback)
    return self:edit({ suppress = suppressed == true }, callback)
end

-- Edits the member through the guild's member manager, else with a PATCH of the member.
local function edit_member(self, options, callback)
    local guild = self:guild()
    local userId = field(self, "user_id")
    if guild ~= nil then
        guild.members:edit(userId, options, callback)
        return self
    end
    local body = require("discord.typedefs").GuildMemberEditOptions(options)
    require("discord.util").request(self.client, "PATCH",
        Routes().guildMember(field(self, "guild_id"), userId), body, callback)
    return self
end

function VoiceState:setMute(mute, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return edit_member(self, { mute = mute ~= false, reason = reason }, callback)
end

function VoiceState:setDeaf(deaf, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return edit_member(self, { deaf = deaf ~= false, reason = reason }, callback)
end

-- Moves the member to a voice channel; nil (or JSON null) disconnects it.
function VoiceState:setChannel(channel, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local util = require("discord.util")
    local value = channel
    if value == nil or util.is_json_null(value) then
        value = util.null
    else
        value = channel_id_of(value)
    end
    return edit_member(self, { channelId = value, reason = reason }, callback)
end

function VoiceState:disconnect(reason, callback)
    return self:setChannel(nil, reason, callback)
end

-- Fetches the state again through the guild's voice-state manager, caching it there.
function VoiceState:fetch(callback)
    local guild = self:guild()
    local userId = field(self, "user_id")
    if guild ~= nil then
        guild.voiceStates:fetch(userId, { force = true }, callback)
        return self
    end
    local util = require("discord.util")
    util.request(self.client, "GET", Routes().guildVoiceState(field(self, "guild_id"), userId), "",
        util.with_wrapped(self.client, VoiceState.wrap, callback))
    return self
end

VoiceState.__tostring = function(self)
    return "VoiceState(" .. tostring(field(self, "user_id")) .. ")"
end

base.addAccessors(VoiceState)

return VoiceState
