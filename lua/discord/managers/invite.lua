-- GuildInviteManager: invites of a guild or of one channel, keyed by code.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance

local GuildInviteManager = CachedManager.extend("GuildInviteManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildInviteManager.new(client, guild, channel)
    local self = setmetatable({ guild = guild, channel = channel }, GuildInviteManager)
    return CachedManager.init(self, client, require("discord.structures.invite"))
end

function GuildInviteManager:_keyOf(entry)
    return CachedManager.key_of(rawget(entry, "code"))
end

function GuildInviteManager:resolveId(x)
    if type(x) == "table" then
        return x.code
    end
    return x
end

-- Invites without a guild are given the manager's.
function GuildInviteManager:_add(data, extra)
    if type(data) == "table" and self.guild ~= nil and data.guild == nil and data.guild_id == nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

function GuildInviteManager:fetch(code, callback)
    if type(code) == "function" then
        code, callback = nil, code
    end
    if code == nil then
        local path
        if self.channel ~= nil then
            path = Routes().channelInvites(self.channel.id)
        else
            path = Routes().guildInvites(self.guild.id)
        end
        self:_requestMany("GET", path, callback)
        return self
    end
    code = self:resolveId(code)
    return self:_fetchOne(code, Routes().invite(code) .. "?with_counts=true", callback)
end

function GuildInviteManager:create(channelOrOptions, options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local channel = self.channel
    if type(channelOrOptions) == "table" and channelOrOptions.id == nil then
        options = channelOrOptions
    elseif channel == nil then
        channel = channelOrOptions
    end
    if channel == nil then
        error("GuildInviteManager:create requires a channel", 2)
    end
    local channelId = type(channel) == "table" and channel.id or channel
    local body = require("discord.typedefs").InviteCreateOptions(options or {})
    self:_requestOne("POST", Routes().channelInvites(channelId), body, callback)
    return self
end

GuildInviteManager["delete"] = function(self, code, callback)
    code = self:resolveId(code)
    self:_remove(code)
    return self:_requestRaw("DELETE", Routes().invite(code), {}, callback)
end

return GuildInviteManager
