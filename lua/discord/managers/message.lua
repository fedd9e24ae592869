-- MessageManager: the cached messages of one channel, within the channel's size limit (the
-- client option messageCacheLimit, 200 by default).
--
-- Invariants
--   * The cache never holds more than maxSize messages after an addition, whatever path added
--     them (the gateway, send and fetch replies, _add): the surplus is evicted oldest first by
--     message id, never the message just added (nor one keepOverLimit keeps).
--   * The insertion arrays of CachedManager (`_keys`, `_entries` from `_head` to `_tail`) are
--     kept in ascending id order, so the oldest message is always at the head. New messages
--     usually have the largest id and are appended; an older one (a fetched page) is moved into
--     its place. A replaced message keeps its slot.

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

-- Whether message id a is older than b (snowflake strings: shorter first, then by bytes).
local function older(a, b)
    local la, lb = #a, #b
    if la ~= lb then
        return la < lb
    end
    return a < b
end

-- Evicts the oldest messages until the cache is within maxSize, keeping `kept` (the message just
-- added) and those keepOverLimit keeps in their places.
function MessageManager:_trim(kept)
    local maxSize = self.maxSize
    local cache = self.cache
    local keys, entries = self._keys, self._entries
    if maxSize == nil or keys == nil or cache._size <= maxSize then
        return
    end
    local map = cache._map
    local head, tail = self._head, self._tail
    local held
    while cache._size > maxSize and head <= tail do
        local key, entry = keys[head], entries[head]
        keys[head], entries[head] = nil, nil
        head = head + 1
        if key ~= nil and map[key] == entry then
            if key == kept or (self.keepOverLimit ~= nil and self:_keeps(entry, key)) then
                held = held or {}
                held[#held + 1] = key
                held[#held + 1] = entry
            else
                map[key] = nil
                cache._size = cache._size - 1
            end
        end
    end
    if held ~= nil then
        for i = #held - 1, 1, -2 do
            head = head - 1
            keys[head], entries[head] = held[i], held[i + 1]
        end
    end
    self._head = head
    self:_compact()
end

-- Stores a message under its id within the limit (see the invariants above).
function MessageManager:_store(key, entry)
    local maxSize = self.maxSize
    local keys = self._keys
    if maxSize == nil or keys == nil then
        return CachedManager._store(self, key, entry)
    end
    local cache = self.cache
    local map = cache._map
    local existing = map[key]
    local tail = self._tail
    if existing == nil and maxSize > 0 and self.keepOverLimit == nil then
        -- The usual case, a message newer than every kept one: appended, and the oldest evicted.
        local last = keys[tail]
        if last == nil or #key > #last or (#key == #last and key > last) then
            local entries = self._entries
            tail = tail + 1
            keys[tail], entries[tail] = key, entry
            self._tail = tail
            map[key] = entry
            local size = cache._size + 1
            if size > maxSize then
                -- Older live messages outnumber the surplus, so the new one is never reached.
                local head = self._head
                repeat
                    local old, old_entry = keys[head], entries[head]
                    keys[head], entries[head] = nil, nil
                    head = head + 1
                    if old ~= nil and map[old] == old_entry then
                        map[old] = nil
                        size = size - 1
                    end
                until size <= maxSize or head >= tail
                self._head = head
                cache._size = size
                if head > 64 and head > tail - head then
                    self:_compact()
                end
                return entry
            end
            cache._size = size
            return entry
        end
    end
    if existing == entry then
        return entry
    end
    if existing == nil and maxSize == 0 and not self:_keeps(entry, key) then
        return entry
    end
    map[key] = entry
    local entries = self._entries
    local head = self._head
    if existing ~= nil then
        for i = tail, head, -1 do
            if keys[i] == key and entries[i] == existing then
                entries[i] = entry
                return entry
            end
        end
    end
    tail = tail + 1
    local slot = tail
    while slot > head and older(key, keys[slot - 1]) do
        keys[slot], entries[slot] = keys[slot - 1], entries[slot - 1]
        slot = slot - 1
    end
    keys[slot], entries[slot] = key, entry
    self._tail = tail
    if existing ~= nil then
        return entry
    end
    local size = cache._size + 1
    cache._size = size
    if size > maxSize then
        self:_trim(key)
    end
    return entry
end
MessageManager._put = MessageManager._store

function MessageManager:setLimit(maxSize, keepOverLimit)
    CachedManager.setLimit(self, maxSize, keepOverLimit)
    local keys, entries = self._keys, self._entries
    if keys ~= nil and self._tail > self._head then
        local slots = {}
        for i = self._head, self._tail do
            slots[#slots + 1] = { keys[i], entries[i] }
        end
        table.sort(slots, function(a, b) return older(a[1], b[1]) end)
        for index, slot in ipairs(slots) do
            keys[self._head + index - 1], entries[self._head + index - 1] = slot[1], slot[2]
        end
    end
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

function MessageManager:crosspost(message, callback)
    local path = Routes().channelMessageCrosspost(channel_id(self), self:resolveId(message))
    if callback == nil then
        self.client:_rest("POST", path, {})
        return self
    end
    self:_requestOne("POST", path, {}, callback)
    return self
end

-- The pinned messages: each item's `message` (else the item) wrapped into the cache.
function MessageManager:fetchPins(callback)
    util.request(self.client, "GET", Routes().channelPins(channel_id(self)), "",
        function(err, data, response)
            if callback == nil then
                return
            end
            if err then
                return callback(err, nil, response)
            end
            local Collection = require("discord.collection")
            local out = Collection.new()
            local items = type(data) == "table" and (type(data.items) == "table" and data.items
                or data) or {}
            for _, item in ipairs(items) do
                local payload = type(item) == "table" and (type(item.message) == "table"
                    and item.message or item) or nil
                local message = payload and self:_add(payload)
                if message ~= nil and message.id ~= nil then
                    out:set(tostring(message.id), message)
                end
            end
            callback(nil, out, response)
        end)
    return self
end
MessageManager.fetchPinned = MessageManager.fetchPins

-- Ends a poll now; with a callback the message (with the final results) is given.
function MessageManager:endPoll(message, callback)
    local path = Routes().pollExpire(channel_id(self), self:resolveId(message))
    if callback == nil then
        self.client:_rest("POST", path, {})
        return self
    end
    self:_requestOne("POST", path, {}, callback)
    return self
end

-- The voters of one poll answer as the raw reply: options { messageId (or message), answerId,
-- after, limit }.
function MessageManager:fetchPollAnswerVoters(options, callback)
    options = type(options) == "table" and options or {}
    local messageId = options.messageId or options.message_id
    if messageId == nil then
        messageId = self:resolveId(options.message)
    end
    local answerId = options.answerId or options.answer_id
    if messageId == nil or answerId == nil then
        error("MessageManager:fetchPollAnswerVoters requires a message id and an answer id", 2)
    end
    local path = Routes().pollAnswerVoters(channel_id(self), messageId, answerId)
        .. Routes().orderedQuery({ { "after", self:resolveId(options.after) },
            { "limit", options.limit } })
    return self:_requestRaw("GET", path, "", callback)
end

return MessageManager
