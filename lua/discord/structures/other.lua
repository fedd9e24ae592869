-- Smaller structures: teams, integrations, templates, widgets, onboarding, welcome screens,
-- interaction callbacks, previews, sticker packs and the message payload helper.

local base = require("discord.structures.base")
local Collection = require("discord.collection")

local field = base.field

local other = {}

local function list_field(key)
    return function(self)
        return field(self, key) or setmetatable({}, { __jsontype = "array" })
    end
end

local function user_field(key)
    return base.cached(key, function(self)
        local data = base.own(self, key)
        if type(data) ~= "table" then
            return nil
        end
        return require("discord.user").wrap(self.client, data)
    end)
end

local function with_extra(name)
    return function(self, _, extra)
        if extra ~= nil then
            rawset(self, name, extra)
        end
    end
end

other.Base = base.define("Base")

other.ApplicationRoleConnectionMetadata = base.define("ApplicationRoleConnectionMetadata", {
    fields = base.fields({ "nameLocalizations", "descriptionLocalizations" }),
})

other.TeamMember = base.define("TeamMember", {
    fields = base.fields({ "membershipState" }, {
        user = user_field("user"),
        permissions = function(self) return base.own(self, "permissions") or { "*" } end,
        id = function(self)
            local user = base.own(self, "user")
            if type(user) == "table" and user.id ~= nil then
                return user.id
            end
            return base.own(self, "id")
        end,
    }),
    own = { "user", "permissions", "team", "id" },
    prepare = with_extra("team"),
})

function other.TeamMember:toString()
    local user = self.user
    return user and user:toString() or ""
end

other.Team = base.define("Team", {
    fields = {
        ownerId = function(self) return field(self, "owner_user_id") or field(self, "owner_id") end,
        members = base.cached("members", function(self)
            local out = Collection.new()
            for _, data in ipairs(base.own(self, "members") or {}) do
                local member = other.TeamMember.wrap(self.client, data, self)
                if member.id ~= nil then
                    out:set(tostring(member.id), member)
                end
            end
            return out
        end),
    },
    own = { "members" },
})

function other.Team:owner()
    return self.members:get(self.ownerId)
end

function other.Team:iconURL(options)
    local icon = field(self, "icon")
    if icon == nil then
        return nil
    end
    return require("discord.cdn").new():teamIcon(self.id, icon, options)
end

function other.Team:toString()
    return tostring(rawget(self, "name"))
end

other.IntegrationApplication = require("discord.structures.application").IntegrationApplication

other.Integration = base.define("Integration", {
    fields = base.fields({ "subscriberCount", "expireBehavior", "expireGracePeriod" }, {
        guildId = "guild_id",
        enabled = base.bool("enabled"),
        syncing = base.bool("syncing"),
        enableEmoticons = base.bool("enable_emoticons"),
        revoked = base.bool("revoked"),
        user = user_field("user"),
        syncedTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "synced_at"))
        end,
        syncedAt = "synced_at",
        roles = list_field("roles"),
        scopes = list_field("scopes"),
        application = base.cached("application", function(self)
            local data = base.own(self, "application")
            if type(data) ~= "table" then
                return nil
            end
            return other.IntegrationApplication.wrap(self.client, data)
        end),
    }),
    own = { "user", "application" },
    prepare = function(self, _, guild)
        -- The guild an integration is made for gives its id; `guild()` looks the guild up.
        if type(guild) == "table" and guild.id ~= nil then
            rawset(self, "guild_id", guild.id)
        end
    end,
})

function other.Integration:guild()
    local id = field(self, "guild_id")
    return id and self.client and self.client.guilds:get(id) or nil
end

-- Removes the integration; the reason goes to the audit log.
other.Integration["delete"] = function(self, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local guildId = self.guildId
    if guildId == nil then
        if callback then
            callback("Integration:delete requires a guild", nil)
        end
        return self
    end
    local Routes = require("discord.rest").Routes
    require("discord.util").request(self.client, "DELETE", Routes.guildIntegration(guildId,
        self.id), { _reason = reason }, callback)
    return self
end

other.GuildTemplate = base.define("GuildTemplate", {
    fields = base.fields({ "usageCount", "creatorId" }, {
        creator = user_field("creator"),
        createdTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "created_at"))
        end,
        createdAt = "created_at",
        updatedTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "updated_at"))
        end,
        updatedAt = "updated_at",
        guildId = function(self)
            return field(self, "source_guild_id") or field(self, "guild_id")
        end,
        serializedGuild = "serialized_source_guild",
        unSynced = "is_dirty",
        url = function(self) return "https://discord.new/" .. tostring(rawget(self, "code")) end,
    }),
    own = { "creator", "url" },
})
other.GuildTemplate.GuildTemplatesPattern = "discord%.new/([%w%-]+)"

local function template_path(self)
    local Routes = require("discord.rest").Routes
    return Routes.guildTemplateGuild(self.guildId, rawget(self, "code"))
end

local function template_request(self, method, body, callback)
    local util = require("discord.util")
    util.request(self.client, method, template_path(self), body,
        util.with_wrapped(self.client, function(_, data)
            base.replace(self, data)
            return self
        end, callback))
    return self
end

function other.GuildTemplate:edit(options, callback)
    options = type(options) == "table" and options or {}
    return template_request(self, "PATCH", { name = options.name,
        description = options.description }, callback)
end

other.GuildTemplate["delete"] = function(self, callback)
    return template_request(self, "DELETE", {}, callback)
end

function other.GuildTemplate:sync(callback)
    return template_request(self, "PUT", {}, callback)
end

-- Creates a guild from the template: createGuild(name, icon, callback) or
-- createGuild({ name, icon }, callback). The new guild is cached and given.
function other.GuildTemplate:createGuild(name, icon, callback)
    if type(name) == "table" then
        name, icon, callback = name.name, name.icon, icon
    end
    if type(icon) == "function" then
        icon, callback = nil, icon
    end
    local util = require("discord.util")
    local Routes = require("discord.rest").Routes
    local client = self.client
    local body = { name = name, icon = icon ~= nil and util.resolveImage(icon) or nil }
    util.request(client, "POST", Routes.guildTemplate(rawget(self, "code")), body,
        util.with_wrapped(client, function(_, data)
            return client.guilds:_add(data)
        end, callback))
    return self
end

function other.GuildTemplate:guild()
    local id = self.guildId
    return id and self.client and self.client.guilds:get(id) or nil
end

local Sticker = require("discord.structures.sticker")

other.StickerPack = base.define("StickerPack", {
    fields = base.fields({ "skuId", "coverStickerId" }, {
        bannerId = "banner_asset_id",
        stickers = base.cached("stickers", function(self)
            local out = Collection.new()
            for _, data in ipairs(base.own(self, "stickers") or {}) do
                local sticker = Sticker.wrap(self.client, data)
                if sticker.id ~= nil then
                    out:set(tostring(sticker.id), sticker)
                end
            end
            return out
        end),
    }),
    own = { "stickers" },
})

function other.StickerPack:coverSticker()
    return self.stickers:get(self.coverStickerId)
end

function other.StickerPack:bannerURL(options)
    local banner = self.bannerId
    if banner == nil then
        return nil
    end
    options = type(options) == "table" and options or {}
    local CDN = require("discord.cdn")
    return CDN.DefaultBase .. "/app-assets/" .. CDN.StickerPackApplicationId .. "/store/"
        .. tostring(banner) .. ".png?size=" .. tostring(options.size or 512)
end

other.WidgetMember = base.define("WidgetMember", {
    fields = base.fields({ "channelId" }, {
        deaf = base.bool("deaf"),
        mute = base.bool("mute"),
        selfDeaf = base.bool("self_deaf"),
        selfMute = base.bool("self_mute"),
        suppress = base.bool("suppress"),
    }),
})

function other.WidgetMember:avatarURL(options)
    local avatar = field(self, "avatar")
    if avatar == nil then
        return nil
    end
    return require("discord.cdn").new():avatar(self.id, avatar, options)
end

other.Widget = base.define("Widget", {
    fields = base.fields({ "instantInvite", "presenceCount" }, {
        channels = base.cached("channels", function(self)
            local out = Collection.new()
            for _, channel in ipairs(base.own(self, "channels") or {}) do
                if type(channel) == "table" and channel.id ~= nil then
                    out:set(tostring(channel.id), channel)
                end
            end
            return out
        end),
        members = base.cached("members", function(self)
            local out = Collection.new()
            for _, data in ipairs(base.own(self, "members") or {}) do
                local member = other.WidgetMember.wrap(self.client, data)
                if member.id ~= nil then
                    out:set(tostring(member.id), member)
                end
            end
            return out
        end),
    }),
    own = { "channels", "members" },
})

-- Fetches the widget again, copied into this object.
function other.Widget:fetch(callback)
    local Routes = require("discord.rest").Routes
    local util = require("discord.util")
    util.request(self.client, "GET", Routes.guildWidget(self.id), "", function(err, data, response)
        if not err and type(data) == "table" then
            base.replace(self, data)
            rawset(self, "channels", nil)
            rawset(self, "members", nil)
        end
        if callback then
            callback(err, not err and self or nil, response)
        end
    end)
    return self
end

function other.Widget:imageURL(style)
    return "/guilds/" .. tostring(self.id) .. "/widget.png?style=" .. tostring(style or "shield")
end

other.WelcomeChannel = base.define("WelcomeChannel", {
    fields = base.fields({ "channelId" }, {
        guildId = function(self)
            local guild = rawget(self, "guild")
            return (guild and guild.id) or field(self, "guild_id")
        end,
        emoji = function(self)
            local id, name = field(self, "emoji_id"), field(self, "emoji_name")
            if id ~= nil then
                return require("discord.structures.emoji").wrap(self.client, { id = id, name = name })
            end
            return name or base.own(self, "emoji")
        end,
    }),
    own = { "guild", "emoji" },
    prepare = with_extra("guild"),
})

function other.WelcomeChannel:channel()
    local guild = rawget(self, "guild")
    local channels = guild and rawget(guild, "channels")
    local id = self.channelId
    return (channels and channels:get(id)) or (self.client and self.client.channels:get(id)) or nil
end

other.WelcomeScreen = base.define("WelcomeScreen", {
    fields = {
        guildId = function(self)
            local guild = rawget(self, "guild")
            return guild and guild.id
        end,
        enabled = base.notFalse("enabled"),
        welcomeChannels = base.cached("welcomeChannels", function(self)
            local out = Collection.new()
            for _, data in ipairs(field(self, "welcome_channels") or {}) do
                local channel = other.WelcomeChannel.wrap(self.client, data, rawget(self, "guild"))
                if channel.channelId ~= nil then
                    out:set(tostring(channel.channelId), channel)
                end
            end
            return out
        end),
    },
    own = { "guild" },
    prepare = with_extra("guild"),
})

other.GuildOnboardingPromptOption = base.define("GuildOnboardingPromptOption", {
    fields = {
        guildId = function(self)
            local guild = rawget(self, "guild")
            return guild and guild.id
        end,
        channels = function(self) return field(self, "channel_ids") or base.own(self, "channels") end,
        roles = function(self) return field(self, "role_ids") or base.own(self, "roles") end,
    },
    own = { "guild", "channels", "roles" },
    prepare = with_extra("guild"),
})

other.GuildOnboardingPrompt = base.define("GuildOnboardingPrompt", {
    fields = {
        guildId = function(self)
            local guild = rawget(self, "guild")
            return guild and guild.id
        end,
        singleSelect = base.bool("single_select"),
        required = base.bool("required"),
        inOnboarding = base.bool("in_onboarding"),
        options = base.cached("options", function(self)
            local out = {}
            for _, data in ipairs(base.own(self, "options") or {}) do
                out[#out + 1] = other.GuildOnboardingPromptOption.wrap(self.client, data,
                    rawget(self, "guild"))
            end
            return out
        end),
    },
    own = { "guild", "options" },
    prepare = with_extra("guild"),
})

other.GuildOnboarding = base.define("GuildOnboarding", {
    fields = {
        guildId = function(self) return field(self, "guild_id") end,
        enabled = base.bool("enabled"),
        prompts = base.cached("prompts", function(self)
            local out = {}
            for _, data in ipairs(base.own(self, "prompts") or {}) do
                out[#out + 1] = other.GuildOnboardingPrompt.wrap(self.client, data,
                    rawget(self, "guild"))
            end
            return out
        end),
        defaultChannels = function(self)
            return field(self, "default_channel_ids") or field(self, "default_channels")
                or setmetatable({}, { __jsontype = "array" })
        end,
    },
    own = { "guild", "prompts" },
    prepare = with_extra("guild"),
})

other.InteractionCallback = base.define("InteractionCallback", {
    fields = base.fields({ "activityInstanceId", "responseMessageId" }, {
        responseMessageLoading = base.bool("response_message_loading"),
        responseMessageEphemeral = base.bool("response_message_ephemeral"),
    }),
})

other.InteractionCallbackResource = base.define("InteractionCallbackResource", {
    fields = { activityInstance = "activity_instance" },
})

other.InteractionCallbackResponse = base.define("InteractionCallbackResponse", {
    fields = {
        interaction = base.cached("interaction", function(self)
            return other.InteractionCallback.wrap(self.client, base.own(self, "interaction"))
        end),
        resource = base.cached("resource", function(self)
            return other.InteractionCallbackResource.wrap(self.client, base.own(self, "resource"))
        end),
    },
    own = { "interaction", "resource" },
})

other.GuildPreview = base.define("GuildPreview", {
    fields = base.fields({ "discoverySplash", "approximateMemberCount",
        "approximatePresenceCount" }, {
        features = list_field("features"),
        emojis = base.cached("emojis", function(self)
            local Emoji = require("discord.structures.emoji")
            local out = Collection.new()
            for _, data in ipairs(base.own(self, "emojis") or {}) do
                local copy = {}
                for key, value in pairs(data) do
                    copy[key] = value
                end
                copy.guild_id = copy.guild_id or self.id
                local emoji = Emoji.GuildPreviewEmoji.wrap(self.client, copy)
                if emoji.id ~= nil then
                    out:set(tostring(emoji.id), emoji)
                end
            end
            return out
        end),
        stickers = base.cached("stickers", function(self)
            local out = Collection.new()
            for _, data in ipairs(base.own(self, "stickers") or {}) do
                local sticker = Sticker.wrap(self.client, data)
                if sticker.id ~= nil then
                    out:set(tostring(sticker.id), sticker)
                end
            end
            return out
        end),
    }),
    own = { "emojis", "stickers" },
})

local function preview_image(self, key, folder, options)
    local hash = field(self, key)
    if hash == nil then
        return nil
    end
    return require("discord.cdn").new():format("/" .. folder .. "/" .. tostring(self.id) .. "/"
        .. tostring(hash), options)
end

function other.GuildPreview:iconURL(options)
    return preview_image(self, "icon", "icons", options)
end

function other.GuildPreview:splashURL(options)
    return preview_image(self, "splash", "splashes", options)
end

function other.GuildPreview:discoverySplashURL(options)
    return preview_image(self, "discovery_splash", "discovery-splashes", options)
end

-- Fetches the preview again, copied into this object.
function other.GuildPreview:fetch(callback)
    local Routes = require("discord.rest").Routes
    require("discord.util").request(self.client, "GET", Routes.guildPreview(self.id), "",
        function(err, data, response)
            if not err and type(data) == "table" then
                base.replace(self, data)
                rawset(self, "emojis", nil)
                rawset(self, "stickers", nil)
            end
            if callback then
                callback(err, not err and self or nil, response)
            end
        end)
    return self
end

for _, name in ipairs({ "Base", "ApplicationRoleConnectionMetadata", "Team", "TeamMember",
    "Integration", "GuildTemplate", "StickerPack", "Widget", "WidgetMember", "WelcomeChannel",
    "WelcomeScreen", "GuildOnboarding", "GuildOnboardingPrompt", "GuildOnboardingPromptOption",
    "InteractionCallback", "InteractionCallbackResource", "InteractionCallbackResponse",
    "GuildPreview" }) do
    base.addAccessors(other[name])
end

-- MessagePayload: message options on their way to a target (a plain class).
local MessagePayload = {}
MessagePayload.__index = MessagePayload
MessagePayload.__name = "MessagePayload"
other.MessagePayload = MessagePayload

function MessagePayload.new(target, options)
    if type(options) == "string" then
        options = { content = options }
    end
    return setmetatable({ target = target, options = options or {} }, MessagePayload)
end

function MessagePayload.create(target, options)
    if getmetatable(options) == MessagePayload then
        return options
    end
    local payload = MessagePayload.new(target, options)
    payload:resolveBody()
    payload:resolveFiles()
    return payload
end

function MessagePayload:resolveBody()
    self.body = require("discord.util").encode_message(self.options)
    return self
end

function MessagePayload.resolveFile(file)
    if type(file) ~= "table" then
        return { attachment = file }
    end
    local util = require("discord.util")
    if util.is_builder(file) then
        return file:toJSON()
    end
    return file
end

function MessagePayload:resolveFiles()
    local files = {}
    for _, file in ipairs(type(self.options.files) == "table" and self.options.files or {}) do
        files[#files + 1] = MessagePayload.resolveFile(file)
    end
    self.files = files
    return files
end

local function has(target, ...)
    if type(target) ~= "table" then
        return false
    end
    for i = 1, select("#", ...) do
        if target[select(i, ...)] == nil then
            return false
        end
    end
    return true
end

function MessagePayload:isWebhook() return has(self.target, "sendSlackMessage") end
function MessagePayload:isUser() return has(self.target, "username", "discriminator") end
function MessagePayload:isMessage() return has(self.target, "content", "author") end
function MessagePayload:isMessageManager() return has(self.target, "channel", "create") end
function MessagePayload:isInteraction()
    local target = self.target
    return has(target, "token", "reply")
        or (has(target, "token", "send", "fetchMessage") and not has(target, "sendSlackMessage"))
end

function MessagePayload:makeContent()
    local content = self.options.content
    if content == nil then
        return nil
    end
    return tostring(content)
end

return other
