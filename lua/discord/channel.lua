-- Channel and every channel class. `Channel.wrap(client, data)` picks the class by the payload's
-- type. Instances are the channel payload itself, compact (see discord.structures.base); the
-- managers of a channel (messages, permission overwrites, invites, thread members, threads,
-- category children) are made on first use.

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")

local field = base.field

local WEB_BASE = "https://discord.com"

-- The string key of an id (numbers written as integers).
local function id_key(id)
    if type(id) == "number" then
        return string.format("%d", math.tointeger(id) or 0)
    end
    return id
end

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
            -- A thread payload may carry the bot's own thread member.
            local own = field(self, "member")
            if type(own) == "table" then
                local copy = {}
                for key, value in pairs(own) do
                    copy[key] = value
                end
                copy.id = copy.id or self.id
                manager:_add(copy)
            end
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
    local client = getmetatable(self).client
    if guildId == nil or client == nil then
        return nil
    end
    return client.guilds:get(guildId)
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

function Channel:fetchWebhooks(callback)
    return self:_manager():fetchWebhooks(self, callback)
end

function Channel:createWebhook(options, callback)
    return self:_manager():createWebhook(self, options, callback)
end

function Channel:addFollower(targetChannel, callback)
    return self:_manager():addFollower(self, targetChannel, callback)
end

-- A copy of this channel in its guild: the options override the copied settings, permission
-- overwrites included (a cloned private channel stays private).
function Channel:clone(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local guild = self:guild()
    if guild == nil then
        error("Channel:clone requires a guild channel", 2)
    end
    local function pick(camel, snake, current)
        local value = options[camel]
        if value == nil and snake ~= nil then
            value = options[snake]
        end
        if value == nil then
            return current
        end
        return value
    end
    local nsfw = options.nsfw
    if nsfw == nil then
        nsfw = self.nsfw
    end
    local util = require("discord.util")
    local Overwrites = require("discord.structures.permission_overwrite")
    local given = pick("permissionOverwrites", "permission_overwrites", nil)
    local overwrites
    if type(given) == "table" then
        overwrites = util.array_of(given, function(overwrite)
            return Overwrites.resolve(overwrite, guild)
        end)
    elseif given ~= nil then
        overwrites = given
    else
        overwrites = util.array()
        for _, overwrite in pairs(self.permissionOverwrites.cache) do
            overwrites[#overwrites + 1] = overwrite:toJSON()
        end
        table.sort(overwrites, function(a, b) return a.id < b.id end)
    end
    local payload = {
        name = pick("name", nil, field(self, "name")),
        type = pick("type", nil, type_of(self)),
        topic = pick("topic", nil, field(self, "topic")),
        nsfw = nsfw,
        parentId = pick("parentId", "parent_id", field(self, "parent_id")),
        bitrate = pick("bitrate", nil, field(self, "bitrate")),
        userLimit = pick("userLimit", "user_limit", field(self, "user_limit")),
        rateLimitPerUser = pick("rateLimitPerUser", "rate_limit_per_user",
            field(self, "rate_limit_per_user")),
        position = pick("position", nil, field(self, "position")),
        rtcRegion = pick("rtcRegion", "rtc_region", field(self, "rtc_region")),
        videoQualityMode = pick("videoQualityMode", "video_quality_mode",
            field(self, "video_quality_mode")),
        defaultAutoArchiveDuration = pick("defaultAutoArchiveDuration",
            "default_auto_archive_duration", field(self, "default_auto_archive_duration")),
        permissionOverwrites = overwrites,
        reason = options.reason,
    }
    guild.channels:create(payload, callback)
    return self
end

---------------------------------------------------------------------------------------------------
-- Bulk deletion
---------------------------------------------------------------------------------------------------

-- Discord refuses messages older than two weeks in a bulk deletion, and more than 100 at once.
-- A message within a minute of the limit counts as old already, so a clock that runs a little
-- behind Discord's never gets a whole bulk request refused.
local BULK_MAX_AGE_MS = 1209600000
local BULK_AGE_MARGIN_MS = 60000
local BULK_MAX_COUNT = 100

-- Whether a message id is too old for a bulk deletion (by its snowflake time).
local function too_old(id, now)
    local created = snowflake.SnowflakeUtil.timestamp(id)
    return created ~= nil and now - created >= BULK_MAX_AGE_MS - BULK_AGE_MARGIN_MS
end

local function id_of_message(message)
    if type(message) == "table" then
        local id = rawget(message, "id")
        if id == nil then
            id = message.id
        end
        return id
    end
    return message
end

-- The messages of a bulk deletion as a list (a Collection, anything with `each`, one message, an
-- array, or a table of messages or ids).
local function message_list(messages)
    if type(messages) ~= "table" then
        return messages ~= nil and { messages } or {}
    end
    if base.isInstance(messages) then
        return { messages }
    end
    if rawget(messages, "_map") ~= nil and type(messages.values) == "function" then
        return messages:values()
    end
    if #messages > 0 then
        return messages
    end
    if rawget(messages, "id") ~= nil then
        return { messages }
    end
    local list = {}
    if type(messages.each) == "function" then
        messages:each(function(message) list[#list + 1] = message end)
        return list
    end
    for _, message in pairs(messages) do
        list[#list + 1] = message
    end
    return list
end

-- Sends the deletions of a list of messages: young ones in bulk requests of at most 100 (one
-- alone with a single DELETE), old ones one by one unless filterOld skips them. Duplicates are
-- sent once. callback(first error, ids deleted) after the last request.
function Channel:_deleteMessages(messages, filterOld, callback)
    local util = require("discord.util")
    local Routes = require("discord.rest").Routes
    local now = util.now_ms()
    local seen, young, old = {}, {}, {}
    for _, message in ipairs(message_list(messages)) do
        local id = id_of_message(message)
        if id ~= nil then
            id = id_key(id)
            id = type(id) == "string" and id or tostring(id)
            if not seen[id] then
                seen[id] = true
                local aged = too_old(id, now)
                if filterOld then
                    local deletable = not aged
                    if deletable and type(message) == "table"
                        and type(message.bulkDeletable) == "function" then
                        deletable = message:bulkDeletable() ~= false
                    end
                    if deletable then
                        young[#young + 1] = id
                    end
                elseif aged then
                    old[#old + 1] = id
                else
                    young[#young + 1] = id
                end
            end
        end
    end
    local requests = {}
    for first = 1, #young, BULK_MAX_COUNT do
        local chunk = util.array()
        for i = first, math.min(#young, first + BULK_MAX_COUNT - 1) do
            chunk[#chunk + 1] = young[i]
        end
        requests[#requests + 1] = chunk
    end
    for _, id in ipairs(old) do
        requests[#requests + 1] = { id }
    end
    local deleted = util.array()
    if #requests == 0 then
        if callback then
            callback(nil, deleted)
        end
        return self
    end
    local pending, firstError = #requests, nil
    local succeeded = {}
    local function finish(chunk, err)
        if err then
            firstError = firstError or err
        else
            succeeded[chunk] = true
        end
        pending = pending - 1
        if pending == 0 and callback then
            for _, done in ipairs(requests) do
                if succeeded[done] then
                    for _, id in ipairs(done) do
                        deleted[#deleted + 1] = id
                    end
                end
            end
            callback(firstError, deleted)
        end
    end
    for _, chunk in ipairs(requests) do
        local method, path, body
        if #chunk == 1 then
            method, path, body = "DELETE", Routes.channelMessage(self.id, chunk[1]), {}
        else
            method, path, body = "POST", Routes.channelBulkDelete(self.id), { messages = chunk }
        end
        util.request(self.client, method, path, body, function(err)
            finish(chunk, err)
        end)
    end
    return self
end

-- Whether message id a is newer than b (numerically, else as strings).
local function newer(a, b)
    local x, y = snowflake.SnowflakeUtil.to_integer(a), snowflake.SnowflakeUtil.to_integer(b)
    if x ~= nil and y ~= nil then
        return x > y
    end
    return tostring(a) > tostring(b)
end

-- Up to n ids of cached messages of this channel, newest first, older than `before` when given.
local function cached_ids(self, n, before)
    local ids, seen = {}, {}
    local function collect(channel)
        local messages = channel and rawget(channel, "messages")
        if messages == nil then
            return
        end
        for key in pairs(messages.cache) do
            if not seen[key] and key ~= before then
                seen[key] = true
                ids[#ids + 1] = key
            end
        end
    end
    collect(self)
    collect(self.client and self.client.channels:get(self.id))
    table.sort(ids, newer)
    local out = {}
    for _, id in ipairs(ids) do
        if #out >= n then
            break
        end
        if before == nil or newer(before, id) then
            out[#out + 1] = id
        end
    end
    return out
end

-- Deletes messages: a count n (1 to 100) deletes the newest n (older than `before` when given);
-- else the given messages or ids. filterOld skips messages too old for a bulk deletion;
-- without it they are deleted one by one. The second argument may be the callback, filterOld,
-- or { before, filterOld, callback }. callback(err, ids deleted).
function Channel:bulkDelete(messages, filterOld, callback)
    local before
    if type(filterOld) == "function" then
        filterOld, callback = false, filterOld
    elseif type(filterOld) == "table" then
        local options = filterOld
        before = options.before or options.beforeId
        callback = callback or options.callback
        filterOld = options.filterOld
    end
    filterOld = filterOld == true
    if before ~= nil then
        before = id_key(id_of_message(before))
        before = before ~= nil and tostring(before) or nil
    end
    if type(messages) ~= "number" then
        return self:_deleteMessages(messages, filterOld, callback)
    end
    local n = math.floor(messages)
    if not (n >= 1 and n <= BULK_MAX_COUNT) then
        error("Channel:bulkDelete count must be between 1 and 100", 2)
    end
    local limit = before ~= nil and math.min(BULK_MAX_COUNT, n + 1) or n
    self.messages:fetch({ limit = limit, before = before }, function(err, fetched)
        local ids = {}
        if fetched ~= nil then
            for key in pairs(fetched) do
                if key ~= before then
                    ids[#ids + 1] = key
                end
            end
        end
        if #ids == 0 then
            ids = cached_ids(self, n, before)
            if #ids == 0 then
                if callback then
                    if err then
                        callback(err, nil)
                    else
                        callback(nil, require("discord.util").array())
                    end
                end
                return
            end
        else
            table.sort(ids, newer)
        end
        while #ids > n do
            ids[#ids] = nil
        end
        self:_deleteMessages(ids, filterOld, callback)
    end)
    return self
end

---------------------------------------------------------------------------------------------------
-- Permissions
---------------------------------------------------------------------------------------------------

local function Flags()
    return require("discord.enums").PermissionFlagsBits
end

-- Discord's rule sets, built once: what a timed-out member keeps, and what a text channel takes
-- away from someone who may not send messages.
local rules
local function permission_rules()
    if rules == nil then
        local flags = Flags()
        rules = {
            view = flags.ViewChannel,
            send = flags.SendMessages,
            administrator = flags.Administrator,
            timed_out_keeps = flags.ViewChannel | flags.ReadMessageHistory,
            needs_send = flags.MentionEveryone | flags.SendTTSMessages | flags.AttachFiles
                | flags.EmbedLinks,
        }
    end
    return rules
end

local MemberClass, RoleClass, PermissionsClass
local function classes()
    if MemberClass == nil then
        MemberClass = require("discord.member")
        RoleClass = require("discord.role")
        PermissionsClass = require("discord.bitfield").PermissionsBitField
    end
end

-- The string key of an id as the caches store it.
local function key_of(id)
    if type(id) == "string" then
        return id
    end
    return id_key(id)
end

-- The entry of a manager's cache under an id key (the caches store string keys).
local function cached(manager, key)
    if manager == nil or key == nil then
        return nil
    end
    return manager.cache._map[key]
end

-- What a permission target is: "member" or "role" (with the resolved object), or nil.
local function resolve_target(guild, target)
    if type(target) == "table" then
        local class = base.classOf(target)
        if class == MemberClass or (class ~= nil and base.instanceOf(target, MemberClass)) then
            return "member", target
        elseif class == RoleClass then
            return "role", target
        elseif class == nil and (rawget(target, "roles") ~= nil or rawget(target, "user") ~= nil) then
            return "member", target
        end
        local id = target.id
        if guild ~= nil and id ~= nil then
            local key = key_of(id)
            local member = cached(guild.members, key)
            if member ~= nil then
                return "member", member
            end
            local role = cached(guild.roles, key)
            if role ~= nil then
                return "role", role
            end
        end
        if target.permissions ~= nil and target.username == nil then
            return "role", target
        end
        return nil
    end
    if guild == nil or target == nil then
        return nil
    end
    local key = key_of(target)
    local member = cached(guild.members, key)
    if member ~= nil then
        return "member", member
    end
    local role = cached(guild.roles, key)
    if role ~= nil then
        return "role", role
    end
    return nil
end

local EMPTY = {}

-- The member's role ids: its role manager's cache once made, else its payload list.
local function member_role_ids(member)
    if base.isInstance(member) then
        local manager = rawget(member, "roles")
        if manager ~= nil then
            return manager.cache:keys()
        end
        local ids = rawget(member, "_roles")
        if type(ids) == "table" then
            return ids
        end
        return EMPTY
    end
    local roles = member.roles
    if type(roles) ~= "table" then
        return EMPTY
    end
    if type(roles.cache) == "table" and type(roles.cache.keys) == "function" then
        return roles.cache:keys()
    end
    local ids = {}
    for i = 1, #roles do
        local role = roles[i]
        ids[i] = type(role) == "table" and role.id or role
    end
    return ids
end

local function member_id(member)
    local id = member.id
    if id == nil and type(member.user) == "table" then
        id = member.user.id
    end
    return key_of(id)
end

-- Whether a member is timed out now: communication disabled until a time still ahead.
local function timed_out(member)
    local until_
    if base.isInstance(member) then
        until_ = rawget(member, "communication_disabled_until")
    else
        until_ = member.communication_disabled_until or member.communicationDisabledUntil
    end
    if until_ == nil or until_ == "" or type(until_) == "table" then
        return false
    end
    local util = require("discord.util")
    local ms = util.iso_ms(until_)
    return ms ~= nil and ms > util.now_ms()
end

local DM_TYPES = { [1] = true, [3] = true }
local THREAD_TYPES = { [10] = true, [11] = true, [12] = true }

-- The integer allow and deny bits of a cached overwrite.
local function overwrite_bits(overwrite)
    local allow, deny = rawget(overwrite, "allowInteger"), rawget(overwrite, "denyInteger")
    if allow == nil or deny == nil then
        local bitsOf = require("discord.structures.permission_overwrite").bitsOf
        allow, deny = bitsOf(overwrite, "allow"), bitsOf(overwrite, "deny")
    end
    return allow, deny
end

-- The integer bits of a permission target, or nil when the target cannot be resolved.
function Channel:_permissionBits(memberOrRole, checkAdmin)
    classes()
    local all = PermissionsClass.All
    local kind_of_channel = rawget(self, "type")
    if DM_TYPES[kind_of_channel] then
        return all
    end
    local client = getmetatable(self).client
    if THREAD_TYPES[kind_of_channel] then
        local parent = client and cached(client.channels, key_of(field(self, "parent_id")))
        if parent ~= nil and parent ~= self and type(parent._permissionBits) == "function" then
            return parent:_permissionBits(memberOrRole, checkAdmin)
        end
    end
    local guildId = key_of(field(self, "guild_id"))
    local guild = client and cached(client.guilds, guildId)
    local kind, target = resolve_target(guild, memberOrRole)
    if kind == nil then
        return nil
    end
    local roles = guild and guild.roles
    local roleMap = roles and roles.cache._map
    local targetId, roleIds
    if kind == "member" then
        targetId = member_id(target)
        if guild ~= nil and targetId ~= nil and key_of(field(guild, "owner_id")) == targetId then
            return all
        end
        roleIds = member_role_ids(target)
    else
        targetId = key_of(target.id)
    end

    local bitsOf = RoleClass.bitsOf
    local bits = 0
    local everyone = roleMap and guildId and roleMap[guildId]
    if everyone ~= nil then
        bits = bitsOf(everyone)
    end
    if kind == "member" then
        if roleMap ~= nil then
            for i = 1, #roleIds do
                local role = roleMap[key_of(roleIds[i])]
                if role ~= nil then
                    bits = bits | bitsOf(role)
                end
            end
        end
    else
        bits = bits | bitsOf(target)
    end
    local rule = permission_rules()
    local administrator = bits & rule.administrator ~= 0
    if administrator and checkAdmin ~= false then
        return all
    end

    local overwrites = self.permissionOverwrites
    local overwriteMap = overwrites and overwrites.cache._map
    if overwriteMap ~= nil and next(overwriteMap) ~= nil then
        local overwrite = guildId and overwriteMap[guildId]
        if overwrite ~= nil then
            local allow, deny = overwrite_bits(overwrite)
            bits = (bits & ~deny) | allow
        end
        if kind == "member" then
            local allow, deny = 0, 0
            for i = 1, #roleIds do
                overwrite = overwriteMap[key_of(roleIds[i])]
                if overwrite ~= nil then
                    local a, d = overwrite_bits(overwrite)
                    allow, deny = allow | a, deny | d
                end
            end
            bits = (bits & ~deny) | allow
        end
        if targetId ~= nil and targetId ~= guildId then
            overwrite = overwriteMap[targetId]
            if overwrite ~= nil then
                local allow, deny = overwrite_bits(overwrite)
                bits = (bits & ~deny) | allow
            end
        end
    end

    -- Discord's implicit rules: a timed-out member keeps only viewing and reading history; no
    -- channel is anything without ViewChannel; a text channel without SendMessages also takes the
    -- abilities that come with a message.
    if kind == "member" and not administrator and timed_out(target) then
        bits = bits & rule.timed_out_keeps
    end
    if bits & rule.view == 0 then
        return 0
    end
    if bits & rule.send == 0 and TEXT_BASED[kind_of_channel] then
        bits = bits & ~rule.needs_send
    end
    return bits
end

-- The permissions of a member or role in this channel (nil when the target cannot be resolved).
-- checkAdmin (default true) lets the Administrator permission grant everything.
function Channel:permissionsFor(memberOrRole, checkAdmin)
    local bits = self:_permissionBits(memberOrRole, checkAdmin)
    if bits == nil then
        return nil
    end
    return setmetatable({ bitfield = bits, flags = PermissionsClass.Flags }, PermissionsClass)
end

-- The bot member of the channel's guild, when cached.
local function bot_member(self)
    local guild = self:guild()
    return guild and guild:me() or nil
end

-- Whether the bot has a permission here (false when its member is not cached).
function Channel:_botCan(permission)
    local me = bot_member(self)
    if me == nil then
        return false
    end
    local bits = self:_permissionBits(me)
    if bits == nil then
        return false
    end
    return bits & Flags()[permission] ~= 0
end

local function bot_owns_guild(self)
    local guild = self:guild()
    local me = self.client and rawget(self.client, "user")
    return guild ~= nil and me ~= nil and id_key(field(guild, "owner_id")) == id_key(me.id)
end

function Channel:manageable()
    if self:isDMBased() then
        return false
    end
    if self:guild() == nil then
        return true
    end
    if bot_owns_guild(self) then
        return true
    end
    return self:_botCan("ManageChannels")
end
Channel.deletable = Channel.manageable

function Channel:viewable()
    if self:isDMBased() then
        return true
    end
    return self:_botCan("ViewChannel")
end

-- Copies the cached parent's overwrites onto this channel.
function Channel:lockPermissions(callback)
    local parent = self:parent()
    if parent == nil or parent.permissionOverwrites == nil then
        error("Channel:lockPermissions requires a cached parent channel", 2)
    end
    local list = {}
    for _, overwrite in pairs(parent.permissionOverwrites.cache) do
        list[#list + 1] = overwrite:toJSON()
    end
    table.sort(list, function(a, b) return a.id < b.id end)
    self.permissionOverwrites:set(list, nil, callback)
    return self
end

-- Whether this channel's overwrites equal its cached parent's (nil without a cached parent).
function Channel:permissionsLocked()
    local parent = self:parent()
    if parent == nil then
        return nil
    end
    local mine, theirs = self.permissionOverwrites, parent.permissionOverwrites
    if mine == nil or theirs == nil or mine:size() ~= theirs:size() then
        return false
    end
    for id, overwrite in pairs(mine.cache) do
        local other = theirs:get(id)
        if other == nil or other:allowBits() ~= overwrite:allowBits()
            or other:denyBits() ~= overwrite:denyBits() then
            return false
        end
    end
    return true
end

---------------------------------------------------------------------------------------------------
-- Voice channels
---------------------------------------------------------------------------------------------------

function BaseGuildVoiceChannel:setBitrate(bitrate)
    return self:edit({ bitrate = bitrate })
end

function BaseGuildVoiceChannel:setUserLimit(limit)
    return self:edit({ user_limit = limit })
end

function BaseGuildVoiceChannel:setRTCRegion(region)
    return self:edit({ rtc_region = region })
end

function BaseGuildVoiceChannel:setVideoQualityMode(mode)
    return self:edit({ video_quality_mode = mode })
end

-- The guild's cached voice states in this channel.
local function voice_states_here(self)
    local guild = self:guild()
    local states = {}
    if guild == nil then
        return states
    end
    local id = tostring(self.id)
    for _, state in pairs(guild.voiceStates.cache) do
        local channelId = state.channelId
        if channelId ~= nil and tostring(channelId) == id then
            states[#states + 1] = state
        end
    end
    return states
end

-- The members connected to this channel, by member id (a state whose member is unknown is kept
-- under its user id).
function BaseGuildVoiceChannel:members()
    local Collection = require("discord.collection")
    local out = Collection.new()
    local guild = self:guild()
    for _, state in ipairs(voice_states_here(self)) do
        local userId = state.userId
        local member = rawget(state, "member")
        if member == nil and guild ~= nil and userId ~= nil then
            member = guild.members:get(userId)
        end
        if member ~= nil then
            out:set(tostring(member.id or userId), member)
        elseif userId ~= nil then
            out:set(tostring(userId), state)
        end
    end
    return out
end

function BaseGuildVoiceChannel:full()
    local limit = field(self, "user_limit")
    if limit == nil or limit == 0 then
        return false
    end
    return #voice_states_here(self) >= limit
end

function BaseGuildVoiceChannel:joinable()
    return self:viewable() and self:_botCan("Connect")
end

function VoiceChannel:speakable()
    return self:_botCan("Speak")
end

local function voice_manager(self)
    local voice = self.client and self.client.voice
    if voice == nil then
        error("Voice connections are not available", 3)
    end
    return voice
end

function BaseGuildVoiceChannel:join(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    return voice_manager(self):join(self, options, callback)
end

function BaseGuildVoiceChannel:leave()
    return voice_manager(self):leave(field(self, "guild_id"))
end

function VoiceChannel:sendSoundboardSound(sound)
    local soundId, sourceGuild = sound, nil
    if type(sound) == "table" then
        soundId = sound.soundId or sound.sound_id or sound.id
        sourceGuild = sound.guildId or sound.guild_id
    end
    self.client:_rest("POST", Routes().channelSoundboardSound(self.id), {
        sound_id = soundId,
        source_guild_id = sourceGuild or field(self, "guild_id"),
    })
    return self
end

function StageChannel:stageInstance()
    local guild = self:guild()
    if guild == nil then
        return nil
    end
    local id = tostring(self.id)
    return guild.stageInstances:find(function(instance)
        return instance.channelId ~= nil and tostring(instance.channelId) == id
    end)
end

function StageChannel:createStageInstance(options, callback)
    local copy = {}
    for key, value in pairs(type(options) == "table" and options or {}) do
        copy[key] = value
    end
    if copy.channel_id == nil and copy.channelId == nil then
        copy.channel_id, copy.channelId = self.id, self.id
    end
    local guild = self:guild()
    if guild ~= nil then
        guild.stageInstances:create(copy, callback)
        return self
    end
    copy.channel_id = copy.channel_id or copy.channelId
    copy.channelId = nil
    require("discord.util").request(self.client, "POST", Routes().stageInstances(), copy, callback)
    return self
end

function StageChannel:fetchStageInstance(callback)
    local guild = self:guild()
    if guild ~= nil then
        guild.stageInstances:fetch(self.id, callback)
        return self
    end
    require("discord.util").request(self.client, "GET", Routes().stageInstance(self.id), {},
        callback)
    return self
end

---------------------------------------------------------------------------------------------------
-- Threads
---------------------------------------------------------------------------------------------------

function ThreadChannel:join()
    self.members:add()
    return self
end

function ThreadChannel:leave()
    self.members:remove()
    return self
end

function ThreadChannel:setArchived(archived, callback)
    return self:edit({ archived = archived ~= false }, callback)
end

function ThreadChannel:setLocked(locked, callback)
    return self:edit({ locked = locked == true }, callback)
end

function ThreadChannel:setAutoArchiveDuration(duration, callback)
    return self:edit({ auto_archive_duration = duration }, callback)
end

function ThreadChannel:setInvitable(invitable, callback)
    return self:edit({ invitable = invitable ~= false }, callback)
end

function ThreadChannel:setAppliedTags(tags, callback)
    local util = require("discord.util")
    return self:edit({ applied_tags = util.array_of(tags, function(tag)
        if type(tag) == "table" then
            return tag.id
        end
        return tag
    end) }, callback)
end

local PINNED_FLAG = 2

local function flag_bits(self)
    local bits = base.own(self, "flags") or 0
    return math.tointeger(bits) or require("discord.bitfield").BitField.resolve_bits(bits)
end

function ThreadChannel:pin(callback)
    return self:edit({ flags = flag_bits(self) | PINNED_FLAG }, callback)
end

function ThreadChannel:unpin(callback)
    return self:edit({ flags = flag_bits(self) & ~PINNED_FLAG }, callback)
end

function ThreadChannel:fetchMembers(callback)
    self.members:fetch(nil, callback)
    return self
end

function ThreadChannel:fetchOwner(callback)
    local ownerId = field(self, "owner_id")
    if ownerId == nil then
        if callback then
            callback("ThreadChannel:fetchOwner requires ownerId", nil)
        end
        return self
    end
    self.members:fetch(ownerId, callback)
    return self
end

-- The message that started the thread (its id is the thread's), in the parent channel.
function ThreadChannel:fetchStarterMessage(callback)
    local channelId = field(self, "parent_id") or self.id
    local client = self.client
    require("discord.util").request(client, "GET", Routes().channelMessage(channelId, self.id), {},
        callback and function(err, data, response)
            if err then
                return callback(err, nil, response)
            end
            local parent = client.channels:get(channelId)
            local message
            if parent ~= nil and type(data) == "table" then
                message = parent.messages:_add(data)
            else
                message = require("discord.message").wrap(client, data)
            end
            callback(nil, message or data, response)
        end)
    return self
end

function ThreadChannel:archivedAt()
    return require("discord.util").iso_from_ms(self.archiveTimestamp)
end

-- The guild members cached for the thread's cached members.
function ThreadChannel:guildMembers()
    local Collection = require("discord.collection")
    local out = Collection.new()
    local guild = self:guild()
    if guild == nil then
        return out
    end
    for key in pairs(self.members.cache) do
        local member = guild.members:get(key)
        if member ~= nil then
            out:set(key, member)
        end
    end
    return out
end

function ThreadChannel:joined()
    local me = self.client and rawget(self.client, "user")
    return me ~= nil and self.members:has(me.id)
end

function ThreadChannel:editable()
    local me = self.client and rawget(self.client, "user")
    local ownerId = field(self, "owner_id")
    if me ~= nil and ownerId ~= nil and tostring(ownerId) == tostring(me.id) then
        return true
    end
    return self:manageable()
end

function ThreadChannel:joinable()
    if self.archived == true then
        return false
    end
    if self.locked == true then
        return self:_botCan("ManageThreads")
    end
    return self:viewable()
end

-- Whether the bot may unarchive the thread: sending in threads, and managing them when locked.
function ThreadChannel:unarchivable()
    if self.archived ~= true then
        return false
    end
    if self.locked == true and not self:_botCan("ManageThreads") then
        return false
    end
    return self:_botCan("SendMessagesInThreads")
end

function ThreadChannel:sendable()
    if bot_member(self) == nil then
        return false
    end
    if self.archived == true and not self:unarchivable() then
        return false
    end
    return self:_botCan("SendMessagesInThreads")
end

---------------------------------------------------------------------------------------------------
-- Forum-like channels
---------------------------------------------------------------------------------------------------

local function tag_json(tag)
    if type(tag) ~= "table" then
        return tag
    end
    if type(tag.toJSON) == "function" then
        return tag:toJSON()
    end
    return {
        id = tag.id,
        name = tag.name,
        moderated = tag.moderated,
        emoji_id = tag.emoji_id or tag.emojiId,
        emoji_name = tag.emoji_name or tag.emojiName,
    }
end

function ForumChannel:setAvailableTags(tags, callback)
    local util = require("discord.util")
    local list = util.array_of(tags, tag_json)
    local GuildForumTag = require("discord.structures.forum_tag")
    local Collection = require("discord.collection")
    local cache = Collection.new()
    for _, tag in ipairs(list) do
        local wrapped = GuildForumTag.wrap(self.client, tag, self)
        if wrapped ~= nil and wrapped.id ~= nil then
            cache:set(tostring(wrapped.id), wrapped)
        end
    end
    rawset(self, "availableTags", cache)
    return self:edit({ available_tags = list }, callback)
end

function ForumChannel:setDefaultReactionEmoji(emoji, callback)
    return self:edit({ default_reaction_emoji = emoji }, callback)
end

function ForumChannel:setDefaultThreadRateLimitPerUser(seconds, callback)
    return self:edit({ default_thread_rate_limit_per_user = seconds }, callback)
end

function ForumChannel:setDefaultSortOrder(order, callback)
    return self:edit({ default_sort_order = order }, callback)
end

function ForumChannel:setDefaultForumLayout(layout, callback)
    return self:edit({ default_forum_layout = layout }, callback)
end

function ForumChannel:create(options, callback)
    return self.threads:create(options, callback)
end

---------------------------------------------------------------------------------------------------
-- Announcement, DM and category channels
---------------------------------------------------------------------------------------------------

function NewsChannel:crosspost(messageId)
    self.client:_rest("POST", Routes().channelMessageCrosspost(self.id,
        type(messageId) == "table" and messageId.id or messageId), {})
    return self
end

function DMChannel:fetchOwner(callback)
    local ownerId = field(self, "owner_id")
    if ownerId == nil then
        if callback then
            callback("DMChannel:fetchOwner requires ownerId", nil)
        end
        return self
    end
    self.client.users:fetch(ownerId, callback)
    return self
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
