-- ChannelManager: the client's channels (`client.channels`) and each guild's (`guild.channels`).
-- A channel in a guild's manager is also in the client's; removing it removes it from both.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance
local util = require("discord.util")

local ChannelManager = CachedManager.extend("ChannelManager")

local function Routes()
    return require("discord.rest").Routes
end

function ChannelManager.new(client, guild, channel)
    local self = setmetatable({ guild = guild, channel = channel }, ChannelManager)
    return CachedManager.init(self, client, require("discord.channel"))
end

-- Wraps by type; a guild's manager gives each channel the guild's id.
function ChannelManager:_add(data, extra)
    if type(data) == "table" and self.guild ~= nil and data.guild_id == nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

-- Caches a channel in the client's manager and in its guild's.
function ChannelManager:_addEverywhere(data, extra)
    local client = self.client
    local channel = client.channels:_add(data, extra)
    if channel ~= nil then
        local guildId = channel.guildId
        local guild = guildId and client.guilds:get(guildId)
        if guild ~= nil then
            guild.channels:_add(channel)
        end
    end
    return channel
end

-- Removes a channel from the client's manager and from its guild's.
function ChannelManager:_removeEverywhere(id)
    local client = self.client
    local key = CachedManager.key_of(self:resolveId(id))
    if key == nil then
        return nil
    end
    local channel = client.channels:get(key) or self:get(key)
    client.channels:_remove(key)
    local guildId = channel and channel.guildId or (self.guild and self.guild.id)
    local guild = guildId and client.guilds:get(guildId)
    if guild ~= nil and rawget(guild, "channels") ~= nil then
        guild.channels:_remove(key)
    end
    if self ~= client.channels then
        self:_remove(key)
    end
    return channel
end

function ChannelManager:fetch(id, callback, force)
    if type(id) == "function" then
        id, callback = nil, id
    end
    if type(id) == "table" and id.id == nil then
        id = nil
    end
    if id == nil then
        if self.guild == nil then
            error("ChannelManager:fetch requires a channel id when not bound to a guild", 2)
        end
        self:_requestMany("GET", Routes().guildChannels(self.guild.id), callback)
        return self
    end
    id = self:resolveId(id)
    if not force and callback ~= nil then
        local cached = self:get(id)
        if cached ~= nil then
            callback(nil, cached)
            return self
        end
    end
    util.request(self.client, "GET", Routes().channel(id), {}, function(err, data, response)
        if err then
            if callback then
                callback(err, nil, response)
            end
            return
        end
        local channel = self:_addEverywhere(data)
        if callback then
            callback(nil, channel, response)
        end
    end)
    return self
end

function ChannelManager:create(guildId, options, callback)
    if type(guildId) == "table" and self.guild ~= nil then
        guildId, options, callback = self.guild.id, guildId, options
    elseif guildId == nil and self.guild ~= nil then
        guildId = self.guild.id
    end
    local body = require("discord.typedefs").GuildChannelCreateOptions(options or {})
    util.request(self.client, "POST", Routes().guildChannels(self:resolveId(guildId)), body,
        function(err, data, response)
            if err then
                if callback then
                    callback(err, nil, response)
                end
                return
            end
            local channel = self:_addEverywhere(data)
            if callback then
                callback(nil, channel, response)
            end
        end)
    return self
end

function ChannelManager:edit(channel, options, callback)
    local body = require("discord.typedefs").GuildChannelEditOptions(options or {})
    util.request(self.client, "PATCH", Routes().channel(self:resolveId(channel)), body,
        function(err, data, response)
            if err then
                if callback then
                    callback(err, nil, response)
                end
                return
            end
            local updated = self:_addEverywhere(data)
            if callback then
                callback(nil, updated, response)
            end
        end)
    return self
end

function ChannelManager:setPosition(channel, position, options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    return self:edit(channel, {
        position = position,
        parent_id = options.parentId or options.parent_id,
        lock_permissions = options.lockPermissions,
        reason = options.reason,
    }, callback)
end

function ChannelManager:setPositions(positions, callback)
    local guildId = self.guild and self.guild.id
    return self:_requestRaw("PATCH", Routes().guildChannels(guildId), util.array_of(positions),
        callback)
end

ChannelManager["delete"] = function(self, channel, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local id = self:resolveId(channel)
    self:_removeEverywhere(id)
    return self:_requestRaw("DELETE", Routes().channel(id), { _reason = reason }, callback)
end

-- The webhook structure of replies.
local function webhook_class()
    return require("discord.structures.webhook").Webhook
end

function ChannelManager:fetchWebhooks(channel, callback)
    local client = self.client
    util.request(client, "GET", Routes().channelWebhooks(self:resolveId(channel)), {},
        callback and function(err, data, response)
            if err then
                return callback(err, nil, response)
            end
            local Webhook = webhook_class()
            local Collection = require("discord.collection")
            local out = Collection.new()
            for _, item in ipairs(type(data) == "table" and data or {}) do
                if type(item) == "table" and item.id ~= nil then
                    out:set(tostring(item.id), Webhook and Webhook.wrap(client, item) or item)
                end
            end
            callback(nil, out, response)
        end)
    return self
end

function ChannelManager:createWebhook(channel, options, callback)
    local client = self.client
    util.request(client, "POST", Routes().channelWebhooks(self:resolveId(channel)),
        type(options) == "table" and options or {}, callback and function(err, data, response)
            if err then
                return callback(err, nil, response)
            end
            local Webhook = webhook_class()
            callback(nil, Webhook and type(data) == "table" and Webhook.wrap(client, data) or data,
                response)
        end)
    return self
end

function ChannelManager:addFollower(channel, target, callback)
    return self:_requestRaw("POST", Routes().channelFollowers(self:resolveId(channel)),
        { webhook_channel_id = self:resolveId(target) }, callback)
end

function ChannelManager:fetchActiveThreads(callback)
    local guild = self.guild or (self.channel and self.channel:guild())
    local guildId = guild and guild.id or (self.channel and self.channel.guildId)
    return self:_requestRaw("GET", Routes().guildActiveThreads(guildId), {}, callback)
end
ChannelManager.fetchActive = ChannelManager.fetchActiveThreads

function ChannelManager:fetchArchived(options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local channel = options.channel or self.channel
    local kind = options.type == "private" and "private" or "public"
    return self:_requestRaw("GET", Routes().channelThreads(self:resolveId(channel))
        .. "/archived/" .. kind, {}, callback)
end

function ChannelManager:createMessage(channel, options, callback)
    local id = self:resolveId(channel)
    util.request(self.client, "POST", Routes().channelMessages(id), util.encode_message(options),
        function(err, data, response)
            if err then
                if callback then
                    callback(err, nil, response)
                end
                return
            end
            local cached = self:get(id)
            local message
            if cached ~= nil then
                message = cached.messages:_add(data)
            else
                message = require("discord.message").wrap(self.client, data)
            end
            if callback then
                callback(nil, message, response)
            end
        end)
    return self
end

function ChannelManager:channelCountWithoutThreads()
    local count = 0
    for _, channel in pairs(self.cache) do
        local kind = channel.type
        if kind ~= 10 and kind ~= 11 and kind ~= 12 then
            count = count + 1
        end
    end
    return count
end

return ChannelManager
