-- Channel and every channel class. `Channel.wrap(client, data)` picks the class by the payload's
-- type. Instances are the channel payload itself, compact (see discord.structures.base); the
-- managers of a channel (messages, permission overwrites, invites, thread members, threads,
-- category children) are made on first use.

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")

local field = base.field

local WEB_BASE = "https://discord.com"

local function thread_metadata(self, key)
    local metadata = field(self, "thread_metadata")
    if type(metadata) ~= "table" then
        return nil
    end
    return metadata[key]
end

local function recipient_ids(self)
    local ids = {}
    local recipients = field(self, "recipients")
    if type(recipients) == "table" then
        for _, recipient in ipairs(recipients) do
            local id = type(recipient) == "table" and recipient.id or recipient
            if id ~= nil then
                ids[#ids + 1] = tostring(id)
            end
        end
    end
    local single = field(self, "recipient_id")
    if single ~= nil then
        ids[#ids + 1] = tostring(single)
    end
    return ids
end

-- The recipient object (or id) of a DM: the first recipient that is not the bot.
local function dm_recipient(self)
    local recipients = field(self, "recipients")
    local client = self.client
    local me = client and rawget(client, "user")
    local myId = me and me.id
    if type(recipients) == "table" and #recipients > 0 then
        for _, recipient in ipairs(recipients) do
            local id = type(recipient) == "table" and recipient.id or recipient
            if myId == nil or tostring(id) ~= tostring(myId) then
                return recipient
            end
        end
        return recipients[1]
    end
    return field(self, "recipient_id")
end

local Channel
Channel = base.define("Channel", {
    fields = {
        flags = function(self)
            return require("discord.bitfield").ChannelFlagsBitField.new(
                base.own(self, "flags") or 0)
        end,
        guildId = "guild_id",
        nsfw = base.bool("nsfw"),
        parentId = "parent_id",
        rateLimitPerUser = "rate_limit_per_user",
        userLimit = "user_limit",
        rtcRegion = "rtc_region",
        lastMessageId = "last_message_id",
        lastPinTimestamp = "last_pin_timestamp",
        ownerId = "owner_id",
        archived = function(self) return thread_metadata(self, "archived") end,
        autoArchiveDuration = function(self)
            return thread_metadata(self, "auto_archive_duration")
        end,
        locked = function(self) return thread_metadata(self, "locked") end,
        invitable = function(self) return thread_metadata(self, "invitable") end,
        archiveTimestamp = function(self)
            return require("discord.util").iso_ms(thread_metadata(self, "archive_timestamp"))
        end,
        messageCount = "message_count",
        memberCount = "member_count",
        totalMessageSent = "total_message_sent",
        appliedTags = function(self)
            return field(self, "applied_tags") or setmetatable({}, { __jsontype = "array" })
        end,
        videoQualityMode = "video_quality_mode",
        defaultAutoArchiveDuration = "default_auto_archive_duration",
        defaultThreadRateLimitPerUser = "default_thread_rate_limit_per_user",
        defaultReactionEmoji = "default_reaction_emoji",
        defaultForumLayout = "default_forum_layout",
        defaultSortOrder = "default_sort_order",
        availableTags = base.cached("availableTags", function(self)
            local Collection = require("discord.collection")
            local GuildForumTag = require("discord.structures.forum_tag")
            local tags = Collection.new()
            local list = field(self, "available_tags")
            if type(list) == "table" then
                for _, tag in ipairs(list) do
                    local wrapped = GuildForumTag.wrap(self.client, tag, self)
                    if wrapped ~= nil and wrapped.id ~= nil then
                        tags:set(tostring(wrapped.id), wrapped)
                    end
                end
            end
            return tags
        end),
        recipientIds = function(self) return recipient_ids(self) end,
        recipientId = function(self)
            if not self:isDMBased() then
                return nil
            end
            local recipient = dm_recipient(self)
            if type(recipient) == "table" then
                return recipient.id
            end
            return recipient
        end,
        recipient = function(self)
            if not self:isDMBased() then
                return nil
            end
            local recipient = dm_recipient(self)
            if type(recipient) == "table" then
                return require("discord.user").wrap(self.client, recipient)
            end
            if recipient ~= nil and self.client then
                return self.client.users:get(recipient)
            end
            return nil
        end,
        messages = base.cached("messages", function(self)
            local MessageManager = require("discord.managers.message")
            local client = self.client
            local limit = client and client.options and client.options.messageCacheLimit
            return MessageManager.forChannel(client, self, limit)
        end),
        permissionOverwrites = base.cached("permissionOverwrites", function(self)
            local Manager = require("discord.managers.permission_overwrite")
            return Manager.new(self.client, self, field(self, "permission_overwrites"))
        end),
        members = function(self, key)
            if not self:isThread() then
                return base.classOf(self)[key]
            end
            local ThreadMemberManager = require("discord.managers.thread_member")
            local manager = ThreadMemberManager.new(self.client, self)
            rawset(self, "members", manager)
            return manager
        end,
        invites = base.cached("invites", function(self)
            local GuildInviteManager = require("discord.managers.invite")
            return GuildInviteManager.new(self.client, self:guild(), self)
        end),
        threads = function(self, key)
            local kind = rawget(self, "type")
            if kind ~= 0 and kind ~= 5 and kind ~= 15 and kind ~= 16 then
                return base.classOf(self)[key]
            end
            local manager = Channel.TextThreadManager.new(self.client, self)
            rawset(self, "threads", manager)
            return manager
        end,
    },
    own = { "flags", "messages", "members", "invites", "threads", "children" },
    defaults = { { "nsfw", false }, { "flags", 0 } },
})

Channel.WebBase = WEB_BASE

---------------------------------------------------------------------------------------------------
-- Class tree
---------------------------------------------------------------------------------------------------

local GuildChannel = base.subclass(Channel, "GuildChannel")
local BaseGuildTextChannel = base.subclass(GuildChannel, "BaseGuildTextChannel")
local BaseGuildVoiceChannel = base.subclass(GuildChannel, "BaseGuildVoiceChannel")
local TextChannel = base.subclass(BaseGuildTextChannel, "TextChannel")
local NewsChannel = base.subclass(BaseGuildTextChannel, "NewsChannel")
local DMChannel = base.subclass(Channel, "DMChannel")
local PartialGroupDMChannel = base.subclass(DMChannel, "PartialGroupDMChannel")
local VoiceChannel = base.subclass(BaseGuildVoiceChannel, "VoiceChannel")
local StageChannel = base.subclass(BaseGuildVoiceChannel, "StageChannel")
local CategoryChannel = base.subclass(GuildChannel, "CategoryChannel", {
    fields = {
        children = base.cached("children", function(self)
            local Manager = require("discord.managers.category_child")
            return Manager.new(self.client, self)
        end),
    },
})
local ThreadChannel = base.subclass(GuildChannel, "ThreadChannel")
local ForumChannel = base.subclass(GuildChannel, "ForumChannel")
local MediaChannel = base.subclass(ForumChannel, "MediaChannel")
local ThreadOnlyChannel = base.subclass(ForumChannel, "ThreadOnlyChannel")
local DirectoryChannel = base.subclass(GuildChannel, "DirectoryChannel")

Channel.Channel = Channel
Channel.BaseChannel = Channel
Channel.GuildChannel = GuildChannel
Channel.BaseGuildTextChannel = BaseGuildTextChannel
Channel.BaseGuildVoiceChannel = BaseGuildVoiceChannel
Channel.TextChannel = TextChannel
Channel.NewsChannel = NewsChannel
Channel.AnnouncementChannel = NewsChannel
Channel.DMChannel = DMChannel
Channel.PartialGroupDMChannel = PartialGroupDMChannel
Channel.VoiceChannel = VoiceChannel
Channel.StageChannel = StageChannel
Channel.CategoryChannel = CategoryChannel
Channel.ThreadChannel = ThreadChannel
Channel.ForumChannel = ForumChannel
Channel.MediaChannel = MediaChannel
Channel.ThreadOnlyChannel = ThreadOnlyChannel
Channel.DirectoryChannel = DirectoryChannel

local CLASS_BY_TYPE = {
    [0] = TextChannel, [1] = DMChannel, [2] = VoiceChannel, [3] = DMChannel,
    [4] = CategoryChannel, [5] = NewsChannel, [10] = ThreadChannel, [11] = ThreadChannel,
    [12] = ThreadChannel, [13] = StageChannel, [14] = DirectoryChannel, [15] = ForumChannel,
    [16] = MediaChannel,
}
Channel.ClassByType = CLASS_BY_TYPE

function Channel.classFor(channelType)
    return CLASS_BY_TYPE[channelType] or Channel
end

-- The class is picked by the payload's type (unknown types stay Channel).
function Channel.wrap(client, data, extra)
    if type(data) ~= "table" then
        return nil
    end
    return base.wrap(Channel.classFor(data.type), client, data, extra)
end

-- Takes over a payload table that nobody else holds (the gateway path).
function Channel.adopt(client, data, extra)
    if type(data) ~= "table" then
        return nil
    end
    return base.adopt(Channel.classFor(data.type), client, data, extra)
end

-- Every class wraps by type, so `TextChannel.wrap` of a voice payload gives a VoiceChannel.
for _, class in pairs(CLASS_BY_TYPE) do
    class.wrap = Channel.wrap
end
for _, class in ipairs({ GuildChannel, BaseGuildTextChannel, BaseGuildVoiceChannel,
    PartialGroupDMChannel, ThreadOnlyChannel }) do
    class.wrap = function(client, data, extra)
        return base.wrap(class, client, data, extra)
    end
end

---------------------------------------------------------------------------------------------------
-- Type tests and accessors
---------------------------------------------------------------------------------------------------

local TEXT_BASED = { [0] = true, [1] = true, [2] = true, [3] = true, [5] = true, [10] = true,
    [11] = true, [12] = true, [13] = true }

local function type_of(self)
    return rawget(self, "type")
end

function Channel:isTextBased()
    return TEXT_BASED[type_of(self)] == true
end

function Channel:isVoiceBased()
    local kind = type_of(self)
    return kind == 2 or kind == 13
end

function Channel:isDMBased()
    local kind = type_of(self)
    return kind == 1 or kind == 3
end

function Channel:isThread()
    local kind = type_of(self)
    return kind == 10 or kind == 11 or kind == 12
end

function Channel:isThreadOnly()
    local kind = type_of(self)
    return kind == 15 or kind == 16
end

function Channel:isSendable()
    return self:isTextBased() and not self:isThreadOnly()
end

function Channel:partial()
    return rawget(self, "id") ~= nil and type_of(self) == nil
end

function DMChannel:partial()
    return field(self, "last_message_id") == nil
end

function Channel:guild()
    local guildId = field(self, "guild_id")
    if guildId == nil or self.client == nil then
        return nil
    end
    return self.client.guilds:get(guildId)
end

function Channel:parent()
    local parentId = field(self, "parent_id")
    if parentId == nil or self.client == nil then
        return nil
    end
    return self.client.channels:get(parentId)
end

function Channel:lastMessage()
    local id = field(self, "last_message_id")
    local messages = rawget(self, "messages")
    if id == nil or messages == nil then
        return nil
    end
    return messages:get(id)
end

function Channel:lastPinAt()
    return field(self, "last_pin_timestamp")
end

function Channel:rawPosition()
    return field(self, "position")
end

function Channel:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(rawget(self, "id"))
end

function Channel:createdAt()
    return snowflake.Snowflake.new(rawget(self, "id")):createdAt()
end

function Channel:equals(other)
    return type(other) == "table" and other.id ~= nil and tostring(other.id) == tostring(self.id)
end

function Channel:url()
    local guildId = field(self, "guild_id")
    return WEB_BASE .. "/channels/" .. tostring(guildId or "@me") .. "/" .. tostring(self.id)
end

function Channel:iconURL(options)
    local icon = field(self, "icon")
    if icon == nil then
        return nil
    end
    return require("discord.cdn").new():channelIcon(self.id, icon, options)
end

function Channel:toJSON()
    return {
        id = self.id,
        type = type_of(self),
        name = field(self, "name"),
        guild_id = field(self, "guild_id"),
        parent_id = field(self, "parent_id"),
        nsfw = self.nsfw,
        topic = field(self, "topic"),
        last_message_id = field(self, "last_message_id"),
    }
end

function Channel:toString()
    return "<#" .. tostring(self.id) .. ">"
end

Channel.__tostring = function(self)
    local class = base.classOf(self)
    local name = class and class.__name or "Channel"
    return name .. "(" .. tostring(field(self, "name") or self.id) .. ")"
end

---------------------------------------------------------------------------------------------------
-- Actions
---------------------------------------------------------------------------------------------------

local function Routes()
    return require("discord.rest").Routes
end

-- The channel manager that holds this channel: the guild's when the guild is cached.
function Channel:_manager()
    local guild = self:guild()
    if guild ~= nil then
        return guild.channels
    end
    return self.client.channels
end

function Channel:send(contentOrOptions, callback)
    return self.messages:send(contentOrOptions, callback)
end

function Channel:sendTyping()
    self.client:_rest("POST", Routes().channelTyping(self.id), {})
    return self
end

function Channel:startTyping(callback)
    if callback ~= nil then
        require("discord.util").request(self.client, "POST", Routes().channelTyping(self.id), {},
            callback)
        return self
    end
    return self:sendTyping()
end

function Channel:fetch(callback)
    return self:_manager():fetch(self.id, callback, true)
end

function Channel:fetchMessages(limitOrOptions, callback)
    if type(limitOrOptions) == "function" then
        limitOrOptions, callback = nil, limitOrOptions
    end
    local options
    if type(limitOrOptions) == "number" then
        options = { limit = limitOrOptions }
    elseif type(limitOrOptions) == "table" then
        options = limitOrOptions
    else
        options = { limit = 50 }
    end
    return self.messages:fetch(options, callback)
end

function Channel:edit(options, callback)
    return self:_manager():edit(self, options, callback)
end

function Channel:setName(name)
    return self:edit({ name = name })
end

function Channel:setTopic(topic)
    return self:edit({ topic = topic })
end

function Channel:setPosition(position)
    return self:edit({ position = position })
end

function Channel:setNSFW(nsfw)
    return self:edit({ nsfw = nsfw == true })
end

function Channel:setType(channelType)
    return self:edit({ type = channelType })
end

function Channel:setParent(parentId)
    return self:edit({ parent_id = parentId })
end

function Channel:setDefaultAutoArchiveDuration(duration)
    return self:edit({ default_auto_archive_duration = duration })
end

function Channel:setRateLimitPerUser(seconds, callback)
    if type(seconds) == "function" then
        seconds, callback = 0, seconds
    end
    return self:edit({ rateLimitPerUser = seconds }, callback)
end
Channel.setSlowmode = Channel.setRateLimitPerUser

Channel["delete"] = function(self, reason, callback)
    return self:_manager():delete(self, reason, callback)
end

function Channel:createInvite(options, callback)
    return self.invites:create(self, options, callback)
end

function Channel:fetchInvites(callback)
    return self.invites:fetch(nil, callback)
end

function Channel:createMessageCollector(options)
    local collectors = require("discord.collectors")
    return collectors.MessageCollector.new(self, options)
end

local function with_channel(self, options)
    local copy = {}
    for key, value in pairs(type(options) == "table" and options or {}) do
        copy[key] = value
    end
    copy.channelId = self.id
    return copy
end

function Channel:createInteractionCollector(options)
    local collectors = require("discord.collectors")
    return collectors.InteractionCollector.new(self.client, with_channel(self, options))
end
Channel.createMessageComponentCollector = Channel.createInteractionCollector

function Channel:awaitMessages(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local copy = with_channel(self, options)
    copy.channelId = nil
    if copy.max == nil then
        copy.max = 1
    end
    local collector = self:createMessageCollector(copy)
    collector:on("end", function(collected)
        if callback then
            callback(nil, collected)
        end
    end)
    return collector
end

function Channel:awaitMessageComponent(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local copy = with_channel(self, options)
    if copy.max == nil then
        copy.max = 1
    end
    local collector = self:createInteractionCollector(copy)
    collector:on("end", function(collected)
        if callback then
            callback(nil, collected)
        end
    end)
    return collector
end

---------------------------------------------------------------------------------------------------
-- Text-thread manager (a text, announcement, forum or media channel's `threads`)
---------------------------------------------------------------------------------------------------

local TextThreadManager = {}
TextThreadManager.__index = TextThreadManager
TextThreadManager.__name = "TextThreadManager"
TextThreadManager.__tostring = function(self)
    return "TextThreadManager(" .. tostring(self.cache._size) .. ")"
end
Channel.TextThreadManager = TextThreadManager

function TextThreadManager.new(client, channel)
    local Collection = require("discord.collection")
    return setmetatable({ client = client, channel = channel, cache = Collection.new() },
        TextThreadManager)
end

function TextThreadManager:create(options, callback)
    options = type(options) == "table" and options or {}
    local message = options.message
    if type(message) == "string" then
        message = { content = message }
    end
    local body = {
        name = options.name,
        auto_archive_duration = options.autoArchiveDuration or options.auto_archive_duration,
        type = options.type,
        invitable = options.invitable,
        rate_limit_per_user = options.rateLimitPerUser or options.rate_limit_per_user,
        applied_tags = options.appliedTags or options.applied_tags,
        message = message,
    }
    if type(body.applied_tags) == "table" then
        body.applied_tags = require("discord.util").array_of(body.applied_tags)
    end
    return require("discord.util").request(self.client, "POST",
        Routes().channelThreads(self.channel.id), body, callback)
end

function TextThreadManager:fetch(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local path
    if options.archived then
        path = Routes().channelThreads(self.channel.id) .. "/archived/public"
    else
        path = Routes().guildActiveThreads(self.channel.guildId)
    end
    return require("discord.util").request(self.client, "GET", path, {}, callback)
end

---------------------------------------------------------------------------------------------------
-- The text-channel mixin: the Channel methods a text-based class can copy
---------------------------------------------------------------------------------------------------

Channel.TextBasedChannelMethods = {
    "send", "sendTyping", "startTyping", "bulkDelete", "setSlowmode", "createMessageCollector",
    "createMessageComponentCollector", "createInteractionCollector", "awaitMessages",
    "awaitMessageComponent", "lastMessage", "lastPinAt", "fetchMessages", "fetchWebhooks",
    "createWebhook", "setRateLimitPerUser", "setNSFW",
}

-- The mixin table, filled with the methods Channel has when it is asked for.
function Channel.textBasedChannel()
    local mixin = {}
    for _, name in ipairs(Channel.TextBasedChannelMethods) do
        mixin[name] = rawget(Channel, name)
    end
    return mixin
end

return Channel
