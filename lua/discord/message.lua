-- Message: a Discord message. Instances are the message payload itself (see
-- discord.structures.base), with the author stored as a `User`, the member as a `Member`, and the
-- channel resolved when the message is made: the client's cached channel, else the guild's, else
-- a stub channel { id, guild_id } put into the client's channel cache, so every message has a
-- channel whose `messages` manager can hold it. Mentions, attachments, stickers, reactions and
-- the poll are made on first use.

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")
local util = require("discord.util")
local User = require("discord.user")

local field = base.field

local WEB_BASE = "https://discord.com"

local function own_list(self, name)
    local value = base.own(self, name)
    if type(value) ~= "table" then
        return nil
    end
    return value
end

local function Collection()
    return require("discord.collection")
end

local Message
Message = base.define("Message", {
    fields = {
        content = function(self) return field(self, "content") or "" end,
        channelId = "channel_id",
        guildId = "guild_id",
        editedTimestamp = "edited_timestamp",
        tts = base.bool("tts"),
        mentionEveryone = base.bool("mention_everyone"),
        pinned = base.bool("pinned"),
        mentions = base.cached("mentions", function(self)
            return require("discord.structures.mentions").wrap(self.client, self:_payloadFor(
                "mentions"), self)
        end),
        attachments = base.cached("attachments", function(self)
            local Attachment = require("discord.structures.attachment")
            local out = Collection().new()
            for _, item in ipairs(own_list(self, "attachments") or {}) do
                local attachment = Attachment.wrap(self.client, item)
                if attachment ~= nil and attachment.id ~= nil then
                    out:set(tostring(attachment.id), attachment)
                end
            end
            return out
        end),
        stickers = base.cached("stickers", function(self)
            local Sticker = require("discord.structures.sticker")
            local out = Collection().new()
            local list = field(self, "sticker_items") or own_list(self, "stickers") or {}
            for _, item in ipairs(list) do
                local sticker = Sticker.wrap(self.client, item)
                if sticker ~= nil and sticker.id ~= nil then
                    out:set(tostring(sticker.id), sticker)
                end
            end
            return out
        end),
        embeds = function(self)
            return field(self, "embeds") or setmetatable({}, { __jsontype = "array" })
        end,
        components = function(self)
            return field(self, "components") or setmetatable({}, { __jsontype = "array" })
        end,
        type = function(self) return field(self, "type") or 0 end,
        flags = function(self) return field(self, "flags") or 0 end,
        webhookId = "webhook_id",
        applicationId = "application_id",
        groupActivityApplication = base.cached("groupActivityApplication", function(self)
            local data = field(self, "application")
            if type(data) ~= "table" then
                data = field(self, "group_activity_application")
            end
            if type(data) ~= "table" then
                return nil
            end
            return require("discord.structures.application").ClientApplication.wrap(self.client,
                data)
        end),
        messageSnapshots = base.cached("messageSnapshots", function(self)
            local out = Collection().new()
            local list = field(self, "message_snapshots")
            if type(list) ~= "table" then
                return out
            end
            for index, entry in ipairs(list) do
                local data = type(entry) == "table" and (entry.message or entry) or nil
                if type(data) == "table" then
                    local copy = {}
                    for key, value in pairs(data) do
                        copy[key] = value
                    end
                    copy.channel_id = copy.channel_id or field(self, "channel_id")
                    copy.guild_id = copy.guild_id or field(self, "guild_id")
                    local snapshot = Message.wrap(self.client, copy)
                    out:set(snapshot.id ~= nil and tostring(snapshot.id) or index, snapshot)
                end
            end
            return out
        end),
        interactionMetadata = "interaction_metadata",
        roleSubscriptionData = "role_subscription_data",
        sharedClientTheme = "shared_client_theme",
        reference = "message_reference",
        referencedMessage = base.cached("referencedMessage", function(self)
            local data = field(self, "referenced_message")
            if type(data) ~= "table" then
                return nil
            end
            return Message.wrap(self.client, data)
        end),
        poll = function(self)
            local data = own_list(self, "poll")
            if data == nil then
                return nil
            end
            local poll = require("discord.structures.poll").Poll.wrap(self.client, data, self)
            rawset(self, "poll", poll)
            return poll
        end,
        reactions = base.cached("reactions", function(self)
            local ReactionManager = require("discord.managers.reaction")
            local manager = ReactionManager.new(self.client, self)
            for _, item in ipairs(own_list(self, "reactions") or {}) do
                manager:_add(item)
            end
            return manager
        end),
        partial = function(self)
            return field(self, "content") == nil and rawget(self, "author") == nil
        end,
        system = function(self)
            local kind = field(self, "type") or 0
            if kind >= 1 and kind <= 8 then
                return true
            end
            local author = rawget(self, "author")
            return type(author) == "table" and author.system == true
        end,
        guild = function(self)
            local guildId = field(self, "guild_id")
            if guildId == nil or self.client == nil then
                return nil
            end
            return self.client.guilds:get(guildId)
        end,
    },
    own = { "mentions", "attachments", "stickers", "reactions", "poll" },
    computed = { "channel", "guild" },
    prepare = function(self, client, prepared, copied)
        -- No metatable yet: plain indexing is raw. `prepared` (the client's gateway path) says the
        -- author and member are structures already.
        if prepared ~= true then
            local author = self.author
            if author ~= nil and getmetatable(author) == nil and type(author) == "table" then
                author = copied and User.wrap(client, author) or base.adopt(User, client, author)
                self.author = author
            end
            local member = self.member
            if member ~= nil and getmetatable(member) == nil and type(member) == "table" then
                self.member = require("discord.member")._adoptNested(client, member, copied,
                    self.guild_id, author)
            end
        end
        if client ~= nil then
            local channelId = self.channel_id
            if channelId ~= nil then
                local channels = client.channels.cache._map
                local channel = channels[channelId] or channels[channelId .. ""]
                if channel == nil then
                    channel = Message.resolveChannel(client, channelId, self.guild_id)
                end
                self.channel = channel
            end
        end
    end,
})

Message.WebBase = WEB_BASE

-- The channel of a message: the client's cached channel, else the guild's, else a stub channel
-- put into the client's channel cache.
function Message.resolveChannel(client, channelId, guildId)
    if channelId == nil then
        return nil
    end
    local channels = client.channels
    local channel = channels:get(channelId)
    if channel ~= nil then
        return channel
    end
    if guildId ~= nil then
        local guild = client.guilds:get(guildId)
        local guildChannels = guild and rawget(guild, "channels")
        channel = guildChannels and guildChannels:get(channelId)
        if channel ~= nil then
            return channel
        end
    end
    local Channel = require("discord.channel")
    channel = Channel.wrap(client, { id = tostring(channelId), guild_id = guildId })
    channels:_add(channel)
    return channel
end

-- The payload members the mentions are read from.
function Message:_payloadFor()
    return {
        mention_everyone = field(self, "mention_everyone"),
        mentions = own_list(self, "mentions"),
        mention_roles = field(self, "mention_roles"),
        mention_channels = field(self, "mention_channels"),
        referenced_message = field(self, "referenced_message"),
        content = field(self, "content"),
        guild_id = field(self, "guild_id"),
    }
end

---------------------------------------------------------------------------------------------------
-- Information
---------------------------------------------------------------------------------------------------

function Message:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(rawget(self, "id"))
end

function Message:createdAt()
    return snowflake.Snowflake.new(rawget(self, "id")):createdAt()
end

function Message:editedAt()
    return field(self, "edited_timestamp")
end

function Message:hasThread()
    local enums = require("discord.enums")
    return field(self, "thread") ~= nil
        or ((field(self, "flags") or 0) & (enums.MessageFlags.HasThread or 32)) ~= 0
end

function Message:inGuild()
    return field(self, "guild_id") ~= nil
end

function Message:url()
    return WEB_BASE .. "/channels/" .. tostring(field(self, "guild_id") or "@me") .. "/"
        .. tostring(field(self, "channel_id")) .. "/" .. tostring(self.id)
end

function Message:cleanContent()
    return util.cleanContent(self.content, self)
end

function Message:deletable()
    return rawget(self, "id") ~= nil
end

function Message:editable()
    local author = rawget(self, "author")
    local me = self.client and rawget(self.client, "user")
    return author ~= nil and me ~= nil and tostring(author.id) == tostring(me.id)
end

function Message:pinnable()
    return rawget(self, "id") ~= nil and not self.system
end

function Message:crosspostable()
    local channel = rawget(self, "channel")
    return channel ~= nil and channel.type == 5
end

function Message:bulkDeletable()
    local created = self:createdTimestamp()
    if created == nil then
        return true
    end
    return util.now_ms() - created < 1209600000
end

function Message:equals(other)
    if type(other) ~= "table" then
        return false
    end
    return other.id == self.id and other.content == self.content and other.tts == self.tts
        and other.nonce == self.nonce and other.pinned == self.pinned
end

function Message:toJSON()
    return {
        id = self.id,
        content = self.content,
        channel_id = field(self, "channel_id"),
        guild_id = field(self, "guild_id"),
        pinned = self.pinned,
        tts = self.tts,
        type = self.type,
        flags = self.flags,
        webhook_id = field(self, "webhook_id"),
    }
end

function Message:toString()
    return self.content
end

function Message:valueOf()
    return self.id
end

Message.__tostring = function(self)
    local content = self.content
    if #content > 40 then
        content = content:sub(1, 37) .. "..."
    end
    return "Message(" .. content .. ")"
end

---------------------------------------------------------------------------------------------------
-- Actions
---------------------------------------------------------------------------------------------------

local function Routes()
    return require("discord.rest").Routes
end

-- The emoji text of a reaction path segment.
function Message.reactionEmoji(emoji)
    local text
    if type(emoji) == "table" then
        if emoji.id ~= nil then
            text = (emoji.animated and "a:" or "") .. tostring(emoji.name or "emoji") .. ":"
                .. tostring(emoji.id)
        elseif emoji.name ~= nil then
            text = tostring(emoji.name)
        elseif type(emoji.toString) == "function" then
            text = emoji:toString()
        else
            text = tostring(emoji)
        end
    else
        text = tostring(emoji)
    end
    return (text:gsub("%s", ""))
end

-- Sends through the client: with a callback the reply is wrapped as a message, into the cache
-- of this message's channel.
local function send_wrapped(self, method, path, body, callback)
    if callback == nil then
        self.client:_rest(method, path, body)
        return self
    end
    local channel = rawget(self, "channel")
    local messages = channel and channel.messages
    local wrap = Message.wrap
    if messages ~= nil then
        wrap = function(_, data) return messages:_add(data) end
    end
    self.client:fetch(method, path, body, util.with_wrapped(self.client, wrap, callback))
    return self
end

function Message:reply(contentOrOptions, callback)
    local body = util.encode_message(contentOrOptions)
    if body.message_reference == nil then
        body.message_reference = {
            message_id = self.id,
            channel_id = field(self, "channel_id"),
            guild_id = field(self, "guild_id"),
        }
    end
    return send_wrapped(self, "POST", Routes().channelMessages(field(self, "channel_id")), body,
        callback)
end

local function manager_of(self)
    local channel = rawget(self, "channel")
    return channel and channel.messages or nil
end

function Message:edit(contentOrOptions, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:edit(self, contentOrOptions, callback)
        return self
    end
    return send_wrapped(self, "PATCH", Routes().channelMessage(field(self, "channel_id"), self.id),
        util.encode_message(contentOrOptions), callback)
end

Message["delete"] = function(self, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:delete(self, callback)
        return self
    end
    util.request(self.client, "DELETE", Routes().channelMessage(field(self, "channel_id"), self.id),
        {}, callback)
    return self
end

function Message:pin(callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:pin(self, callback)
        return self
    end
    util.request(self.client, "PUT", Routes().channelPins(field(self, "channel_id")) .. "/"
        .. Routes().segment(self.id), {}, callback)
    return self
end

function Message:unpin(callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:unpin(self, callback)
        return self
    end
    util.request(self.client, "DELETE", Routes().channelPins(field(self, "channel_id")) .. "/"
        .. Routes().segment(self.id), {}, callback)
    return self
end

function Message:crosspost(callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:crosspost(self, callback)
        return self
    end
    util.request(self.client, "POST", Routes().channelMessageCrosspost(field(self, "channel_id"),
        self.id), {}, callback)
    return self
end

-- A thread started from this message. Without options the thread is called "thread" and archives
-- after a day of inactivity. An optional callback gets the thread as a channel.
function Message:startThread(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local body = {
        name = options.name or "thread",
        auto_archive_duration = options.autoArchiveDuration or options.auto_archive_duration or 1440,
        rate_limit_per_user = options.rateLimitPerUser or options.rate_limit_per_user,
        _reason = options.reason,
    }
    local path = Routes().channelMessage(field(self, "channel_id"), self.id) .. "/threads"
    if callback == nil then
        self.client:_rest("POST", path, body)
        return self
    end
    local client = self.client
    util.request(client, "POST", path, body, util.with_wrapped(client, function(_, data)
        return client.channels:_add(data)
    end, callback))
    return self
end

function Message:suppressEmbeds(suppress, callback)
    local enums = require("discord.enums")
    local bit = enums.MessageFlags.SuppressEmbeds
    local flags = math.tointeger(field(self, "flags") or 0) or 0
    if suppress == false then
        flags = flags & ~bit
    else
        flags = flags | bit
    end
    return self:edit({ flags = flags }, callback)
end

function Message:removeAttachments(callback)
    return self:edit({ attachments = util.array() }, callback)
end

function Message:react(emoji, callback)
    local path = Routes().channelMessageReaction(field(self, "channel_id"), self.id,
        Message.reactionEmoji(emoji))
    util.request(self.client, "PUT", path, {}, callback)
    return self
end

function Message:unreact(emoji, callback)
    local path = Routes().channelMessageReaction(field(self, "channel_id"), self.id,
        Message.reactionEmoji(emoji))
    util.request(self.client, "DELETE", path, {}, callback)
    return self
end

function Message:fetch(callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:fetch(self.id, callback, true)
        return self
    end
    util.request(self.client, "GET", Routes().channelMessage(field(self, "channel_id"), self.id), "",
        util.with_wrapped(self.client, Message.wrap, callback))
    return self
end

-- The message this one replies to or forwards, fetched. Cached in its channel when the channel
-- is cached.
function Message:fetchReference(callback)
    local reference = field(self, "message_reference")
    local channelId, messageId
    if type(reference) == "table" and reference.message_id ~= nil then
        channelId, messageId = reference.channel_id, reference.message_id
    else
        local referenced = field(self, "referenced_message")
        messageId = type(referenced) == "table" and referenced.id or nil
        channelId = type(referenced) == "table" and referenced.channel_id or nil
    end
    if messageId == nil then
        if callback then
            callback("No message reference", nil)
        end
        return self
    end
    channelId = channelId or field(self, "channel_id")
    local client = self.client
    util.request(client, "GET", Routes().channelMessage(channelId, messageId), "",
        util.with_wrapped(client, function(_, data)
            local channel = client.channels:get(channelId)
            local messages = channel and channel.messages
            if messages ~= nil then
                return messages:_add(data)
            end
            return Message.wrap(client, data)
        end, callback))
    return self
end

function Message:fetchWebhook(callback)
    local webhookId = field(self, "webhook_id")
    if webhookId == nil then
        if callback then
            callback("Message was not sent by a webhook", nil)
        end
        return self
    end
    self.client:fetchWebhook(webhookId, callback)
    return self
end

-- Forwards this message into another channel (an object or an id).
function Message:forward(channel, callback)
    local target = type(channel) == "table" and channel.id or channel
    local body = {
        message_reference = {
            type = 1,
            message_id = self.id,
            channel_id = field(self, "channel_id"),
            guild_id = field(self, "guild_id"),
        },
    }
    local path = Routes().channelMessages(target)
    if callback == nil then
        self.client:_rest("POST", path, body)
        return self
    end
    local client = self.client
    util.request(client, "POST", path, body, util.with_wrapped(client, function(_, data)
        local cached = client.channels:get(target)
        local messages = cached and cached.messages
        if messages ~= nil then
            return messages:_add(data)
        end
        return Message.wrap(client, data)
    end, callback))
    return self
end

-- The first component, depth first through nested rows and containers, with this custom id.
function Message:resolveComponent(customId)
    local function search(list)
        if type(list) ~= "table" then
            return nil
        end
        for _, component in ipairs(list) do
            if type(component) == "table" then
                if component.custom_id == customId or component.customId == customId then
                    return component
                end
                local found = search(component.components)
                if found ~= nil then
                    return found
                end
            end
        end
        return nil
    end
    return search(field(self, "components"))
end

function Message:createReactionCollector(options)
    return require("discord.collectors").ReactionCollector.new(self, options)
end

function Message:createMessageComponentCollector(options)
    local copy = {}
    for key, value in pairs(type(options) == "table" and options or {}) do
        copy[key] = value
    end
    copy.channelId = field(self, "channel_id")
    copy.messageId = self.id
    return require("discord.collectors").InteractionCollector.new(self.client, copy)
end

function Message:awaitReactions(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local collector = self:createReactionCollector(options)
    collector:on("end", function(collected, reason)
        if callback == nil then
            return
        end
        if reason == "time" and collected:size() == 0 then
            callback("time", collected)
        else
            callback(nil, collected)
        end
    end)
    return collector
end

-- The first component interaction on this message: callback(nil, interaction), or, when the
-- collector ends without one, callback(reason or "time", nil). The callback runs once.
function Message:awaitMessageComponent(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local copy = {}
    for key, value in pairs(type(options) == "table" and options or {}) do
        copy[key] = value
    end
    copy.max = 1
    local collector = self:createMessageComponentCollector(copy)
    local answered = false
    local function answer(err, interaction)
        if answered or callback == nil then
            return
        end
        answered = true
        callback(err, interaction)
    end
    collector:on("collect", function(interaction)
        answer(nil, interaction)
    end)
    collector:on("end", function(collected, reason)
        local first = collected and collected:first()
        if first ~= nil then
            answer(nil, first)
        else
            answer(reason or "time", nil)
        end
    end)
    return collector
end

---------------------------------------------------------------------------------------------------
-- Command conveniences
---------------------------------------------------------------------------------------------------

local function Colors()
    return require("discord.enums").Colors
end

-- Replies with one embed holding the text, pinging nobody.
function Message:replyEmbed(text, color, callback)
    if type(color) == "function" then
        color, callback = nil, color
    end
    return self:reply({
        embeds = { { description = tostring(text), color = color or Colors().Blurple } },
        allowedMentions = { parse = util.array() },
    }, callback)
end

function Message:replySuccess(text, callback)
    return self:replyEmbed(text, Colors().Green, callback)
end

function Message:replyError(err, callback)
    return self:replyEmbed(require("discord.errors").public_message(err), Colors().Red, callback)
end

-- A callback for an action: replies with the error, or with successText when one is given.
function Message:after(successText)
    return function(err)
        if err then
            self:replyError(err)
        elseif successText ~= nil then
            self:replySuccess(successText)
        end
    end
end

function Message:requireGuild()
    local guild = self.guild
    if guild == nil then
        self:replyError("This command only works in a server.")
        return nil
    end
    return guild
end

local function id_text(id)
    if type(id) == "number" then
        return string.format("%d", math.tointeger(id) or 0)
    end
    return id ~= nil and tostring(id) or nil
end

local function cached_user(self, id)
    local client = self.client
    return client and client.users:get(id) or nil
end

-- The id (and the user, when known) of the user a command names: the first user mentioned in the
-- content, else the first of the message's mentions, else args[1] as a mention or a bare id.
function Message:resolveUserId(args)
    local mentions = self.mentions
    local content = field(self, "content")
    if type(content) == "string" then
        local id = content:match("<@!?(%d+)>")
        if id ~= nil then
            return id, (mentions and mentions.users:get(id)) or cached_user(self, id)
        end
    end
    local list = own_list(self, "mentions")
    if list ~= nil then
        for _, mention in ipairs(list) do
            if type(mention) == "table" and mention.id ~= nil then
                local id = id_text(mention.id)
                return id, (mentions and mentions.users:get(id)) or cached_user(self, id)
            end
        end
    end
    local first = type(args) == "table" and args[1] or nil
    if type(first) == "number" then
        first = id_text(first)
    end
    if type(first) == "string" then
        local id = first:match("^<@!?(%d+)>$") or first:match("^(%d+)$")
        if id ~= nil then
            return id, cached_user(self, id)
        end
    end
    return nil
end

function Message:resolveUser(args)
    local id, user = self:resolveUserId(args)
    if user ~= nil then
        return user
    end
    if id ~= nil then
        return { id = id, username = id }
    end
    return rawget(self, "author")
end

-- The position of a member's highest role (0 without roles).
local function highest_position(member)
    local highest = member.roles:highest()
    return tonumber(type(highest) == "table" and highest.position or 0) or 0
end

local REFUSALS = {
    none = "Mention a user or pass their id.",
    bot = "I cannot moderate myself.",
    self = "You cannot use this on yourself.",
    owner = "You cannot moderate the server owner.",
    botOutranked = "I cannot moderate that member. Their role is higher than or equal to mine.",
    authorUnknown = "I cannot check your roles in this server. Try again in a moment.",
    authorOutranked = "You cannot moderate that member. Their role is higher than or equal to yours.",
}
Message.TargetRefusals = REFUSALS

local function refuse(self, text)
    self:replyError(text)
    return nil
end

-- Whether the author of this message may act on the target member (nil when unknown) with the
-- permission the command needs: the owner may; anyone else needs the permission (Administrator
-- counts) and a highest role above the target's. Returns the refusal text, or nil.
local function author_refusal(self, guild, targetId, target, permission)
    local author = rawget(self, "author")
    local authorId = author and id_text(author.id)
    if authorId ~= nil and authorId == id_text(field(guild, "owner_id")) then
        return nil
    end
    local member = rawget(self, "member")
    if type(member) ~= "table" or not base.isInstance(member) then
        member = authorId and guild.members:get(authorId) or nil
    end
    if member == nil then
        return REFUSALS.authorUnknown
    end
    if permission ~= nil then
        local BitField = require("discord.bitfield").BitField
        local bits = BitField.resolve_bits(permission, require("discord.enums").PermissionFlagsBits)
        if bits == 0 or not member:_basePermissions():has(bits) then
            return "You need the " .. util.permission_name(bits) .. " permission to do that."
        end
    end
    if targetId == authorId then
        return nil
    end
    local targetPosition = target and highest_position(target) or 0
    if highest_position(member) <= targetPosition then
        return REFUSALS.authorOutranked
    end
    return nil
end

-- The id and user of the member a moderation command acts on, after the checks a moderation
-- command needs; each refusal is replied in the channel and gives nil. Options: allowBot,
-- allowSelf, allowOwner, and permission (a permission name or bits the author must hold).
function Message:resolveTarget(args, options)
    options = type(options) == "table" and options or {}
    local id, user = self:resolveUserId(args)
    if id == nil then
        return refuse(self, REFUSALS.none)
    end
    local me = self.client and rawget(self.client, "user")
    if not options.allowBot and me ~= nil and id == id_text(me.id) then
        return refuse(self, REFUSALS.bot)
    end
    local author = rawget(self, "author")
    if not options.allowSelf and author ~= nil and id == id_text(author.id) then
        return refuse(self, REFUSALS.self)
    end
    local guild = self.guild
    if guild ~= nil then
        if not options.allowOwner and id == id_text(field(guild, "owner_id")) then
            return refuse(self, REFUSALS.owner)
        end
        local mentions = self.mentions
        local target = (mentions and mentions.members:get(id)) or guild.members:get(id)
        local refusal = author_refusal(self, guild, id, target, options.permission)
        if refusal ~= nil then
            return refuse(self, refusal)
        end
        if target ~= nil and not target:manageable() then
            return refuse(self, REFUSALS.botOutranked)
        end
        if user == nil and target ~= nil then
            user = rawget(target, "user")
        end
    elseif field(self, "guild_id") ~= nil then
        -- A guild message whose guild is not cached: nobody's roles can be checked.
        return refuse(self, REFUSALS.authorUnknown)
    end
    return id, user or { id = id, username = id }
end

return Message
