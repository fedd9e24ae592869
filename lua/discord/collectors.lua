-- Collectors: gather client events of one kind over time (messages in a channel, interactions,
-- reactions on a message) until a time limit, an idle limit, a count limit or `stop`.
--
-- Invariants
--   * A collector ends once: timers cleared, its client listeners removed, then "end" (collected,
--     reason) emitted. After that it receives no client events.
--   * A reaction collector disposes of a reaction only when its count reaches 0 (another user's
--     reaction of the same emoji is still there otherwise).

local util = require("discord.util")
local Collection = require("discord.collection")

local collectors = {}

local function now_ms()
    return os.time() * 1000
end

local function accept_all()
    return true
end

local Collector = util.class("Collector")
collectors.Collector = Collector

local function init(self, client, options)
    options = type(options) == "table" and options or {}
    self.client = client
    self.options = options
    self.filter = type(options.filter) == "function" and options.filter or accept_all
    self.time = options.time
    self.idle = options.idle
    self.max = options.max
    self.collected = Collection.new()
    self.ended = false
    self.endReason = nil
    self.lastCollectedTimestamp = nil
    self._listeners = {}
    self._bound = {}
    if type(self.time) == "number" and self.time > 0 then
        self._timeTimer = client:setTimeout(function()
            self._timeTimer = nil
            self:stop("time")
        end, self.time)
    end
    if type(self.idle) == "number" and self.idle > 0 then
        self:_restartIdle()
    end
    return self
end

function Collector.new(client, options)
    return init(setmetatable({}, Collector), client, options)
end

-- Registers a persistent client listener that `stop` removes again.
function Collector:_bind(event, fn)
    self.client:on(event, fn)
    self._bound[#self._bound + 1] = { event = event, fn = fn }
end

function Collector:_unbind()
    for _, entry in ipairs(self._bound) do
        self.client:off(entry.event, entry.fn)
    end
    self._bound = {}
end

function Collector:on(event, fn)
    local list = self._listeners[event]
    if list == nil then
        list = {}
        self._listeners[event] = list
    end
    list[#list + 1] = fn
    return self
end

function Collector:_emit(event, ...)
    local list = self._listeners[event]
    if list == nil then
        return false
    end
    for _, fn in ipairs(list) do
        fn(...)
    end
    return true
end

function Collector:_restartIdle()
    if self._idleTimer ~= nil then
        self.client:clearTimer(self._idleTimer)
    end
    self._idleTimer = self.client:setTimeout(function()
        self._idleTimer = nil
        self:stop("idle")
    end, self.idle)
end

-- The key of an item: its id, else true; nil for nil.
function Collector:collect(item)
    if item == nil then
        return nil
    end
    if type(item) == "table" and item.id ~= nil then
        return item.id
    end
    return true
end

function Collector:dispose(item)
    return Collector.collect(self, item)
end

-- Collects an item unless the collector ended, has no key for it or the filter refuses it.
-- Further arguments reach the filter after the item.
function Collector:handleCollect(item, key, ...)
    if self.ended then
        self:_emit("ignore", item)
        return false
    end
    local collectKey = self:collect(item, ...)
    if collectKey == nil then
        self:_emit("ignore", item)
        return false
    end
    local ok, accepted = pcall(self.filter, item, ...)
    if not ok or not accepted then
        self:_emit("ignore", item)
        return false
    end
    self.collected:set(key or collectKey, item)
    self.lastCollectedTimestamp = now_ms()
    self:_emit("collect", item, ...)
    if type(self.idle) == "number" and self.idle > 0 and not self.ended then
        self:_restartIdle()
    end
    self:checkEnd()
    return true
end

function Collector:handleDispose(item, ...)
    local key = self:dispose(item)
    if key == nil or not self.collected:has(key) then
        return false
    end
    self.collected:delete(key)
    self:_emit("dispose", item, ...)
    self:checkEnd()
    return true
end

function Collector:checkEnd()
    if not self.ended and type(self.max) == "number" and self.collected:size() >= self.max then
        self:stop("limit")
    end
    return self.ended
end

function Collector:resetTimer(options)
    options = type(options) == "table" and options or {}
    if self._timeTimer ~= nil then
        self.client:clearTimer(self._timeTimer)
        self._timeTimer = nil
    end
    local time = options.time or self.time
    if type(time) == "number" and time > 0 and not self.ended then
        self.time = time
        self._timeTimer = self.client:setTimeout(function()
            self._timeTimer = nil
            self:stop("time")
        end, time)
    end
    if options.idle ~= nil then
        self.idle = options.idle
        if not self.ended then
            self:_restartIdle()
        end
    end
    return self
end

function Collector:lastCollectedAt()
    return util.iso_from_ms(self.lastCollectedTimestamp)
end

function Collector:next(callback)
    return self:on("collect", function(item)
        callback(nil, item)
    end)
end

function Collector:stop(reason)
    if self.ended then
        return self
    end
    self.ended = true
    self.endReason = reason or "user"
    if self._timeTimer ~= nil then
        self.client:clearTimer(self._timeTimer)
        self._timeTimer = nil
    end
    if self._idleTimer ~= nil then
        self.client:clearTimer(self._idleTimer)
        self._idleTimer = nil
    end
    self:_unbind()
    self:_emit("end", self.collected, self.endReason)
    return self
end

local function subclass(name)
    local class = util.class(name, Collector)
    collectors[name] = class
    return class
end

---------------------------------------------------------------------------------------------------
-- Messages of a channel
---------------------------------------------------------------------------------------------------

local MessageCollector = subclass("MessageCollector")

function MessageCollector.new(channel, options)
    local self = setmetatable({ channel = channel, received = 0 }, MessageCollector)
    init(self, channel.client, options)
    self:_bind("messageCreate", function(message)
        self:handleCollect(message)
    end)
    return self
end

function MessageCollector:collect(message)
    if type(message) ~= "table" then
        return nil
    end
    self.received = self.received + 1
    if tostring(message.channelId) ~= tostring(self.channel.id) then
        return nil
    end
    return message.id
end

---------------------------------------------------------------------------------------------------
-- Interactions
---------------------------------------------------------------------------------------------------

local InteractionCollector = subclass("InteractionCollector")

local function id_of(value)
    if type(value) == "table" then
        return value.id
    end
    return value
end

function InteractionCollector.new(client, options)
    options = type(options) == "table" and options or {}
    local self = setmetatable({
        channelId = options.channelId or id_of(options.channel),
        guildId = options.guildId or id_of(options.guild),
        customId = options.customId,
        componentType = options.componentType,
        messageId = options.messageId or id_of(options.message),
        messageInteractionId = options.messageInteractionId
            or id_of(options.messageInteraction or options.interactionResponse),
        interactionType = options.interactionType,
        users = Collection.new(),
        total = 0,
    }, InteractionCollector)
    init(self, client, options)
    self:_bind("interactionCreate", function(interaction)
        self:handleCollect(interaction)
    end)
    return self
end

local function same(a, b)
    return a ~= nil and b ~= nil and tostring(a) == tostring(b)
end

-- Whether an interaction meets every criterion the collector was given.
function InteractionCollector:matches(interaction)
    if self.channelId ~= nil and not same(interaction.channelId, self.channelId) then
        return false
    end
    if self.guildId ~= nil and not same(interaction.guildId, self.guildId) then
        return false
    end
    if self.customId ~= nil and interaction.customId ~= self.customId then
        return false
    end
    local data = interaction.data or {}
    if self.componentType ~= nil and data.component_type ~= self.componentType then
        return false
    end
    if self.messageId ~= nil then
        local message = interaction.message
        local id = interaction.messageId or (type(message) == "table" and message.id)
        if not same(id, self.messageId) then
            return false
        end
    end
    if self.messageInteractionId ~= nil then
        local message = interaction.message
        local id
        if type(message) == "table" then
            local metadata = message.interactionMetadata
            local legacy = message.interaction
            id = (type(metadata) == "table" and metadata.id)
                or (type(legacy) == "table" and legacy.id) or message.interaction_id
        end
        if not same(id, self.messageInteractionId) then
            return false
        end
    end
    if self.interactionType ~= nil and interaction.type ~= self.interactionType then
        return false
    end
    return true
end

function InteractionCollector:collect(interaction)
    if type(interaction) ~= "table" or not self:matches(interaction) then
        return nil
    end
    self.total = self.total + 1
    local user = interaction.user
    if type(user) == "table" and user.id ~= nil then
        self.users:set(tostring(user.id), user)
    end
    return interaction.id
end

function InteractionCollector:empty()
    self.collected:clear()
    self.users:clear()
    self.total = 0
    return self
end

---------------------------------------------------------------------------------------------------
-- Reactions on a message
---------------------------------------------------------------------------------------------------

local ReactionCollector = subclass("ReactionCollector")

function ReactionCollector.new(message, options)
    local self = setmetatable({ message = message, users = Collection.new(), total = 0 },
        ReactionCollector)
    init(self, message.client, options)
    self:_bind("messageReactionAdd", function(reaction, user)
        if self:_onMessage(reaction) and self:handleCollect(reaction, nil, user) then
            if type(user) == "table" and user.id ~= nil then
                self.users:set(tostring(user.id), user)
            end
        end
    end)
    self:_bind("messageReactionRemove", function(reaction, user)
        if not self:_onMessage(reaction) or self.ended then
            return
        end
        self:_emit("remove", reaction, user)
        if (tonumber(reaction.count) or 0) <= 0 then
            self:handleDispose(reaction, user)
        end
    end)
    return self
end

function ReactionCollector:_onMessage(reaction)
    local message = type(reaction) == "table" and reaction.message or nil
    return message ~= nil and tostring(message.id) == tostring(self.message.id)
end

-- The key of a reaction: its emoji's id, else its emoji's name, else its own id.
function ReactionCollector:key(reaction)
    local emoji = type(reaction) == "table" and reaction.emoji or nil
    if type(emoji) == "table" then
        if emoji.id ~= nil then
            return tostring(emoji.id)
        end
        if emoji.name ~= nil then
            return emoji.name
        end
    end
    return type(reaction) == "table" and reaction.id or nil
end

function ReactionCollector:collect(reaction)
    if type(reaction) ~= "table" then
        return nil
    end
    self.total = self.total + 1
    local key = self:key(reaction)
    if key ~= nil and not self.collected:has(key) then
        self:_emit("create", reaction)
    end
    return key
end

function ReactionCollector:dispose(reaction)
    return self:key(reaction)
end

function ReactionCollector:empty()
    self.collected:clear()
    self.users:clear()
    self.total = 0
    return self
end

return collectors
