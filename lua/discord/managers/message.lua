-- MessageManager: the cached messages of one channel, within the channel's size limit (the
-- client option messageCacheLimit, 200 by default): each addition over the limit evicts the
-- messages cached longest ago, never the one just added.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance
local util = require("discord.util")

local MessageManager = CachedManager.extend("MessageManager")
local DMMessageManager = CachedManager.extend("DMMessageManager", MessageManager)
local GuildMessageManager = CachedManager.extend("GuildMessageManager", MessageManager)
local PartialGroupDMMessageManager = CachedManager.extend("PartialGroupDMMessageManager",
    MessageManager)
MessageManager.DMMessageManager = DMMessageManager
MessageManager.GuildMessageManager = GuildMessageManager
MessageManager.PartialGroupDMMessageManager = PartialGroupDMMessageManager

local function Routes()
    return require("discord.rest").Routes
end

local function make(class, client, channel, maxSize)
    local self = setmetatable({ channel = channel }, class)
    -- The limit is the client's (makeCache "MessageManager"), whatever the subclass.
    CachedManager.init(self, nil, require("discord.message"), "MessageManager")
    self.client = client
    local keep
    if client ~= nil then
        local Options = require("discord.client.options")
        local _, keepOverLimit = Options.cacheSettings(client.options, "MessageManager")
        keep = keepOverLimit
    end
    self:setLimit(maxSize or 200, keep)
    return self
end

function MessageManager.new(client, channel, maxSize)
    return make(MessageManager, client, channel, maxSize)
end

-- The manager class for a channel: group DM, DM, guild or plain.
function MessageManager.forChannel(client, channel, maxSize)
    local class = MessageManager
    local base = require("discord.structures.base")
    local Channel = require("discord.channel")
    local kind = channel and channel.type
    if base.instanceOf(channel, Channel.PartialGroupDMChannel) or kind == 3 then
        class = PartialGroupDMMessageManager
    elseif kind == 1 or (channel and type(channel.isDMBased) == "function" and channel:isDMBased()) then
        class = DMMessageManager
    elseif channel and channel.guildId ~= nil then
        class = GuildMessageManager
    end
    return make(class, client, channel, maxSize)
end

-- Messages are given their channel's id and guild id where missing.
function MessageManager:_add(data, extra)
    if not isInstance(data) and type(data) == "table" then
        local channel = self.channel
        if channel ~= nil then
            if data.channel_id == nil then
                data.channel_id = channel.id
            end
            if data.guild_id == nil then
                data.guild_id = channel.guildId
            end
        end
    end
    return CachedManager._add(self, data, extra)
end

local function channel_id(self)
    return self.channel and self.channel.id
end

-- fetch(id, callback) or fetch(options, callback).
function MessageManager:fetch(idOrOptions, callback, force)
    if type(idOrOptions) == "function" then
        idOrOptions, callback = nil, idOrOptions
    end
    if type(idOrOptions) == "string" or type(idOrOptions) == "number" then
        return self:_fetchOne(idOrOptions, Routes().channelMessage(channel_id(self), idOrOptions),
            callback, force)
    end
    local options = require("discord.typedefs").FetchMessagesOptions(idOrOptions or {})
    local limit = math.floor(tonumber(options.limit) or 50)
    limit = math.max(1, math.min(100, limit))
    local query = Routes().orderedQuery({
        { "limit", limit }, { "before", options.before }, { "after", options.after },
        { "around", options.around },
    })
    util.request(self.client, "GET", Routes().channelMessages(channel_id(self)) .. query, "",
        function(err, data, response)
            local list = MessageManager.listOf(data)
            if (list == nil or #list == 0) and response and type(response.body) == "string"
                and response.body:match("^%s*%[") then
                local ok, decoded = pcall(require("json").decode, response.body)
                if ok then
                    list = MessageManager.listOf(decoded)
                end
            end
            local Collection = require("discord.collection")
            local out = Collection.new()
            for _, item in ipairs(list or {}) do
                if type(item) == "table" then
                    local message = self:_add(item)
                    if message ~= nil and message.id ~= nil then
                        out:set(tostring(message.id), message)
                    elseif item.id ~= nil then
                        out:set(tostring(item.id), item)
                    end
                elseif type(item) == "string" and item:match("^%d+$") then
                    out:set(item, item)
                end
            end
            if out:size() == 0 and response and type(response.body) == "string" then
                for _, id in ipairs(util.message_ids_from_json(response.body)) do
                    out:set(id, { id = id, channel_id = channel_id(self) })
                end
            end
            if callback then
                callback(err, out, response)
            end
        end)
    return self
end

-- The list of messages in a reply: a Collection's values, an array, a table's `messages` or
-- `json` (read again), else the table itself.
function MessageManager.listOf(data)
    if type(data) ~= "table" then
        return nil
    end
    if type(data.toArray) == "function" and rawget(data, "_map") then
        return data:toArray()
    end
    if #data > 0 then
        return data
    end
    if type(data.messages) == "table" then
        return MessageManager.listOf(data.messages)
    end
    if type(data.json) == "table" then
        return MessageManager.listOf(data.json)
    end
    return data
end

function MessageManager:send(contentOrOptions, callback)
    local body = util.encode_message(contentOrOptions)
    local path = Routes().channelMessages(channel_id(self))
    if callback == nil then
        self.client:_rest("POST", path, body)
        return self
    end
    self:_requestOne("POST", path, body, callback)
    return self
end
MessageManager.create = MessageManager.send

function MessageManager:edit(message, contentOrOptions, callback)
    local path = Routes().channelMessage(channel_id(self), self:resolveId(message))
    local body = util.encode_message(contentOrOptions)
    if callback == nil then
        self.client:_rest("PATCH", path, body)
        return self
    end
    self:_requestOne("PATCH", path, body, callback)
    return self
end

MessageManager["delete"] = function(self, message, callback)
    return self:_requestRaw("DELETE", Routes().channelMessage(channel_id(self),
        self:resolveId(message)), {}, callback)
end

function MessageManager:pin(message, callback)
    return self:_requestRaw("PUT", Routes().channelPins(channel_id(self)) .. "/"
        .. Routes().segment(self:resolveId(message)), {}, callback)
end

function MessageManager:unpin(message, callback)
    return self:_requestRaw("DELETE", Routes().channelPins(channel_id(self)) .. "/"
        .. Routes().segment(self:resolveId(message)), {}, callback)
end

function MessageManager:react(message, emoji)
    local Message = require("discord.message")
    self.client:_rest("PUT", Routes().channelMessageReaction(channel_id(self),
        self:resolveId(message), Message.reactionEmoji(emoji)), {})
    return self
end

function MessageManager:crosspost(message)
    self.client:_rest("POST", Routes().channelMessageCrosspost(channel_id(self),
        self:resolveId(message)), {})
    return self
end

return MessageManager
