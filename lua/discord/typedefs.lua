-- Named option definitions: each turns the camelCase options a script passes into the
-- snake_case JSON body of the Discord API. A definition is a table with `__name`, `fields` (the
-- option names it documents) and `encode(options)`; calling it encodes.
--
-- Invariants
--   * Encoders never raise: an unexpected value is passed through for Discord to reject.
--   * Lists reach the wire as JSON arrays even when empty.
--   * `reason` always becomes `_reason` (the native layer sends it as the audit-log header).

local util = require("discord.util")
local enums = require("discord.enums")

local typedefs = {}

local array = util.array_of
local null = util.null
local is_null = util.is_json_null

local Definition = {}
Definition.__index = Definition
Definition.__call = function(self, options) return self.encode(options) end
Definition.__tostring = function(self) return self.__name end

local function define(name, fields, encode)
    local definition = setmetatable({ __name = name, fields = fields, encode = encode }, Definition)
    definition.__index = definition
    typedefs[name] = definition
    return definition
end

---------------------------------------------------------------------------------------------------
-- Conventions
---------------------------------------------------------------------------------------------------

local function first(t, ...)
    for i = 1, select("#", ...) do
        local value = t[select(i, ...)]
        if value ~= nil then
            return value
        end
    end
    return nil
end

-- id of x: a table gives its id, else its userId, else its user_id.
local function id_of(value)
    if type(value) == "table" and not is_null(value) then
        return first(value, "id", "userId", "user_id")
    end
    return value
end

local function bits_of(value)
    if type(value) == "table" and value.bitfield ~= nil then
        return value.bitfield
    end
    return value
end

local function image_of(value)
    return util.resolveImage(value)
end

local function null_or_image(value)
    if value == null or (type(value) == "table" and value.__json_null == true) then
        return null
    end
    return util.resolveImage(value)
end

-- A list option as a JSON array (ids of objects where asked), JSON null kept.
local function list_of(value, ids)
    if value == nil or is_null(value) or type(value) ~= "table" then
        return value
    end
    if ids then
        return array(value, function(item)
            local id = id_of(item)
            return id ~= nil and tostring(id) or nil
        end)
    end
    return array(value)
end

local function copy(options)
    local out = {}
    for key, value in pairs(options) do
        out[key] = value
    end
    return out
end

local function identity(options)
    if options == nil then
        return {}
    end
    return options
end

-- Moves a camelCase option to its API key (the camelCase one wins), through transform.
local function move(out, camel, snake, transform)
    local value = out[camel]
    if value == nil then
        value = out[snake]
    end
    out[camel] = nil
    if value ~= nil then
        if transform then
            value = transform(value)
        end
        out[snake] = value
    end
end

local function reason_into(out, options)
    out.reason = nil
    if options.reason ~= nil then
        out._reason = options.reason
    end
    return out
end

---------------------------------------------------------------------------------------------------
-- Own encoders
---------------------------------------------------------------------------------------------------

local function options_table(options)
    if type(options) ~= "table" then
        return {}
    end
    return options
end

define("BaseFetchOptions", { "cache", "force" }, function(options)
    options = options_table(options)
    return { cache = options.cache, force = options.force }
end)

define("FetchMessageOptions", { "cache", "force" }, function(options)
    options = options_table(options)
    return { cache = options.cache, force = options.force }
end)

define("FetchMessagesOptions", { "limit", "before", "after", "around", "cache" }, function(options)
    options = options_table(options)
    return {
        limit = options.limit,
        before = id_of(options.before),
        after = id_of(options.after),
        around = id_of(options.around),
        cache = options.cache,
    }
end)

define("FetchPinnedMessagesOptions", { "before", "limit" }, function(options)
    options = options_table(options)
    return { before = options.before, limit = options.limit }
end)

define("ForwardOptions", { "message", "messageId", "channel", "channelId", "failIfNotExists" },
    function(options)
        options = options_table(options)
        return {
            message_reference = {
                message_id = id_of(first(options, "message", "messageId", "message_id")),
                channel_id = id_of(first(options, "channel", "channelId", "channel_id")),
                fail_if_not_exists = options.failIfNotExists,
            },
        }
    end)

define("InteractionReplyOptions", {
    "content", "embeds", "files", "components", "allowedMentions", "flags", "tts", "ephemeral",
    "poll", "withResponse", "fetchReply",
}, function(options)
    local body = util.encode_message(options)
    if type(options) == "table" and options.ephemeral == true then
        local flags = math.tointeger(tonumber(body.flags) or 0) or 0
        body.flags = flags | enums.MessageFlags.Ephemeral
    end
    body.ephemeral = nil
    return body
end)

define("InteractionDeferReplyOptions", { "ephemeral", "fetchReply", "flags" }, function(options)
    if type(options) ~= "table" then
        return { ephemeral = options and true or false }
    end
    local flags = options.flags
    if options.ephemeral then
        flags = enums.MessageFlags.Ephemeral
    end
    return { ephemeral = options.ephemeral, fetchReply = options.fetchReply, flags = flags }
end)

define("InteractionDeferUpdateOptions", { "fetchReply" }, function(options)
    options = options_table(options)
    return { fetchReply = options.fetchReply }
end)

define("InviteCreateOptions", {
    "maxAge", "maxUses", "temporary", "unique", "targetType", "targetUser", "targetUserId",
    "targetApplication", "targetApplicationId", "flags", "guest", "isGuestInvite", "reason",
}, function(options)
    if type(options) ~= "table" then
        return options == nil and {} or options
    end
    local skipped = {
        guest = true, isGuestInvite = true, maxAge = true, maxUses = true, targetType = true,
        targetUser = true, targetUserId = true, targetApplication = true,
        targetApplicationId = true, flags = true, reason = true,
    }
    local out = {}
    for key, value in pairs(options) do
        if not skipped[key] then
            out[key] = value
        end
    end
    out.max_age = first(options, "maxAge", "max_age")
    out.max_uses = first(options, "maxUses", "max_uses")
    out.target_type = first(options, "targetType", "target_type")
    out.target_user_id = id_of(first(options, "targetUser", "targetUserId", "target_user_id"))
    out.target_application_id = id_of(first(options, "targetApplication", "targetApplicationId",
        "target_application_id"))
    local flags = bits_of(options.flags)
    if options.guest == true or options.isGuestInvite == true then
        flags = (math.tointeger(tonumber(flags) or 0) or 0) | enums.InviteFlags.IsGuestInvite
    end
    out.flags = flags
    return reason_into(out, options)
end)

define("FetchInviteOptions", {
    "cache", "force", "withCounts", "withExpiration", "guildScheduledEvent", "guildScheduledEventId",
}, function(options)
    options = options_table(options)
    return {
        cache = options.cache,
        force = options.force,
        withCounts = options.withCounts,
        withExpiration = options.withExpiration,
        guildScheduledEvent = id_of(first(options, "guildScheduledEvent", "guildScheduledEventId")),
    }
end)

define("ClientFetchInviteOptions", {
    "withCounts", "withExpiration", "guildScheduledEvent", "guildScheduledEventId",
}, function(options)
    options = options_table(options)
    return {
        withCounts = options.withCounts ~= false,
        withExpiration = options.withExpiration ~= false,
        guildScheduledEvent = id_of(first(options, "guildScheduledEvent", "guildScheduledEventId")),
    }
end)

define("GuildCreateOptions", {
    "name", "icon", "verificationLevel", "defaultMessageNotifications", "explicitContentFilter",
    "roles", "channels", "afkChannelId", "afkTimeout", "systemChannelId", "systemChannelFlags",
}, function(options)
    options = options_table(options)
    local out = copy(options)
    if out.icon ~= nil then
        out.icon = image_of(out.icon)
    end
    move(out, "afkChannelId", "afk_channel_id", id_of)
    move(out, "afkTimeout", "afk_timeout")
    move(out, "systemChannelId", "system_channel_id", id_of)
    move(out, "systemChannelFlags", "system_channel_flags", bits_of)
    move(out, "verificationLevel", "verification_level")
    move(out, "defaultMessageNotifications", "default_message_notifications")
    move(out, "explicitContentFilter", "explicit_content_filter")
    if out.roles ~= nil then
        out.roles = list_of(out.roles)
    end
    if out.channels ~= nil then
        out.channels = list_of(out.channels)
    end
    return out
end)

define("GuildEditOptions", {
    "name", "verificationLevel", "defaultMessageNotifications", "explicitContentFilter",
    "afkChannel", "afkChannelId", "afkTimeout", "icon", "owner", "splash", "discoverySplash",
    "banner", "systemChannel", "systemChannelId", "systemChannelFlags", "rulesChannel",
    "rulesChannelId", "publicUpdatesChannel", "publicUpdatesChannelId", "preferredLocale",
    "features", "description", "premiumProgressBarEnabled", "safetyAlertsChannel",
    "safetyAlertsChannelId", "reason",
}, function(options)
    if type(options) ~= "table" then
        return options
    end
    local out = copy(options)
    for _, key in ipairs({ "icon", "splash", "banner" }) do
        if out[key] ~= nil then
            out[key] = null_or_image(out[key])
        end
    end
    move(out, "discoverySplash", "discovery_splash", null_or_image)
    local function channel(camel, camel_id, snake)
        local value = first(out, camel, camel_id, snake)
        out[camel], out[camel_id] = nil, nil
        if value ~= nil then
            out[snake] = is_null(value) and value or id_of(value)
        end
    end
    channel("afkChannel", "afkChannelId", "afk_channel_id")
    move(out, "afkTimeout", "afk_timeout")
    channel("systemChannel", "systemChannelId", "system_channel_id")
    move(out, "systemChannelFlags", "system_channel_flags", bits_of)
    channel("rulesChannel", "rulesChannelId", "rules_channel_id")
    channel("publicUpdatesChannel", "publicUpdatesChannelId", "public_updates_channel_id")
    move(out, "preferredLocale", "preferred_locale")
    move(out, "premiumProgressBarEnabled", "premium_progress_bar_enabled")
    channel("safetyAlertsChannel", "safetyAlertsChannelId", "safety_alerts_channel_id")
    move(out, "verificationLevel", "verification_level")
    move(out, "explicitContentFilter", "explicit_content_filter")
    move(out, "defaultMessageNotifications", "default_message_notifications")
    if out.owner ~= nil and out.owner_id == nil then
        out.owner_id = id_of(out.owner)
    end
    out.owner = nil
    if out.features ~= nil then
        out.features = list_of(out.features)
    end
    return reason_into(out, options)
end)

define("FetchGuildOptions", { "cache", "force", "withCounts" }, function(options)
    options = options_table(options)
    return { cache = options.cache, force = options.force, withCounts = options.withCounts }
end)

define("FetchGuildsOptions", { "before", "after", "limit" }, function(options)
    options = options_table(options)
    return { before = id_of(options.before), after = id_of(options.after), limit = options.limit }
end)

define("SetParentOptions", { "lockPermissions", "reason" }, function(options)
    options = options_table(options)
    return { lock_permissions = options.lockPermissions, _reason = options.reason }
end)

define("FetchChannelOptions", { "cache", "force", "allowUnknownGuild" }, function(options)
    options = options_table(options)
    return { cache = options.cache, force = options.force,
        allowUnknownGuild = options.allowUnknownGuild }
end)

local function encode_role(options)
    options = options_table(options)
    local out = util.encodeRoleOptions(options)
    move(out, "unicodeEmoji", "unicode_emoji")
    if out.icon ~= nil then
        out.icon = null_or_image(out.icon)
    end
    if out.permissions ~= nil and type(out.permissions) == "table" and out.permissions.bitfield then
        out.permissions = tostring(out.permissions.bitfield)
    end
    return reason_into(out, options)
end
local ROLE_FIELDS = {
    "name", "color", "colors", "hoist", "icon", "unicodeEmoji", "position", "permissions",
    "mentionable", "reason",
}
define("RoleCreateOptions", ROLE_FIELDS, encode_role)
define("RoleEditOptions", ROLE_FIELDS, encode_role)

define("BanOptions", { "deleteMessageSeconds", "deleteMessageDays", "reason" }, function(options)
    options = options_table(options)
    local seconds = first(options, "deleteMessageSeconds", "delete_message_seconds")
    if seconds == nil and options.deleteMessageDays ~= nil then
        seconds = (tonumber(options.deleteMessageDays) or 0) * 86400
        seconds = math.tointeger(seconds) or seconds
    end
    return { delete_message_seconds = seconds or 0, _reason = options.reason }
end)

define("BulkBanOptions", { "deleteMessageSeconds", "reason" }, function(options)
    options = options_table(options)
    return {
        delete_message_seconds = first(options, "deleteMessageSeconds", "delete_message_seconds")
            or 0,
        _reason = options.reason,
    }
end)

define("FetchBansOptions", { "cache", "limit", "before", "after" }, function(options)
    options = options_table(options)
    return { cache = options.cache, limit = options.limit, before = id_of(options.before),
        after = id_of(options.after) }
end)

define("GuildMemberEditOptions", {
    "nick", "roles", "mute", "deaf", "channel", "channelId", "communicationDisabledUntil", "flags",
    "reason",
}, function(options)
    if type(options) ~= "table" then
        return options
    end
    local out = copy(options)
    local channel = first(out, "channel", "channelId", "channel_id")
    out.channel, out.channelId = nil, nil
    if channel ~= nil then
        out.channel_id = is_null(channel) and channel or id_of(channel)
    end
    move(out, "communicationDisabledUntil", "communication_disabled_until")
    if out.flags ~= nil then
        out.flags = bits_of(out.flags)
    end
    if out.roles ~= nil then
        out.roles = list_of(out.roles, true)
    end
    return reason_into(out, options)
end)

define("AddGuildMemberOptions", { "accessToken", "nick", "roles", "mute", "deaf" },
    function(options)
        options = options_table(options)
        local out = copy(options)
        move(out, "accessToken", "access_token")
        if out.roles ~= nil then
            out.roles = list_of(out.roles, true)
        end
        return out
    end)

define("FetchMembersOptions", { "query", "limit", "withPresences", "user", "nonce", "time" },
    function(options)
        options = options_table(options)
        return { query = options.query, limit = options.limit,
            withPresences = options.withPresences, user = options.user, nonce = options.nonce,
            time = options.time }
    end)

define("GuildListMembersOptions", { "limit", "after" }, function(options)
    options = options_table(options)
    return { limit = options.limit, after = id_of(options.after) }
end)

define("GuildSearchMembersOptions", { "query", "limit" }, function(options)
    options = options_table(options)
    return { query = options.query, limit = options.limit }
end)

define("GuildPruneMembersOptions", { "days", "dry", "count", "roles", "reason" }, function(options)
    options = options_table(options)
    return {
        days = options.days,
        dry = options.dry,
        compute_prune_count = options.count,
        include_roles = list_of(options.roles, true),
        _reason = options.reason,
    }
end)

local function encode_webhook_create(options)
    options = options_table(options)
    return {
        name = options.name,
        avatar = options.avatar ~= nil and image_of(options.avatar) or nil,
        _reason = options.reason,
    }
end
define("WebhookCreateOptions", { "name", "avatar", "reason" }, encode_webhook_create)
define("ChannelWebhookCreateOptions", { "name", "avatar", "reason" }, encode_webhook_create)

define("WebhookEditOptions", { "name", "avatar", "channel", "channelId", "reason" },
    function(options)
        options = options_table(options)
        local out = copy(options)
        if out.avatar ~= nil then
            out.avatar = null_or_image(out.avatar)
        end
        local channel = first(out, "channel", "channelId", "channel_id")
        out.channel, out.channelId = nil, nil
        if channel ~= nil then
            out.channel_id = id_of(channel)
        end
        return reason_into(out, options)
    end)

define("WebhookDeleteOptions", { "reason" }, function(options)
    options = options_table(options)
    return { _reason = options.reason }
end)

define("WebhookFetchMessageOptions", { "threadId", "cache" }, function(options)
    options = options_table(options)
    return { thread_id = id_of(first(options, "threadId", "thread_id")), cache = options.cache }
end)

local function encode_automod(options)
    options = options_table(options)
    return {
        name = options.name,
        event_type = first(options, "eventType", "event_type"),
        trigger_type = first(options, "triggerType", "trigger_type"),
        trigger_metadata = first(options, "triggerMetadata", "trigger_metadata"),
        actions = list_of(options.actions),
        enabled = options.enabled,
        exempt_roles = list_of(first(options, "exemptRoles", "exempt_roles"), true),
        exempt_channels = list_of(first(options, "exemptChannels", "exempt_channels"), true),
        _reason = options.reason,
    }
end
local AUTOMOD_FIELDS = {
    "name", "eventType", "triggerType", "triggerMetadata", "actions", "enabled", "exemptRoles",
    "exemptChannels", "reason",
}
define("AutoModerationRuleCreateOptions", AUTOMOD_FIELDS, encode_automod)
define("AutoModerationRuleEditOptions", AUTOMOD_FIELDS, encode_automod)

local function encode_scheduled_event(options)
    options = options_table(options)
    local image = options.image
    return {
        name = options.name,
        scheduled_start_time = first(options, "scheduledStartTime", "scheduled_start_time"),
        scheduled_end_time = first(options, "scheduledEndTime", "scheduled_end_time"),
        privacy_level = first(options, "privacyLevel", "privacy_level"),
        entity_type = first(options, "entityType", "entity_type"),
        description = options.description,
        channel_id = id_of(first(options, "channel", "channelId", "channel_id")),
        entity_metadata = first(options, "entityMetadata", "entity_metadata"),
        image = image ~= nil and null_or_image(image) or nil,
        recurrence_rule = first(options, "recurrenceRule", "recurrence_rule"),
        _reason = options.reason,
    }
end
local SCHEDULED_EVENT_FIELDS = {
    "name", "scheduledStartTime", "scheduledEndTime", "privacyLevel", "entityType", "description",
    "channel", "channelId", "entityMetadata", "image", "recurrenceRule", "reason",
}
define("GuildScheduledEventCreateOptions", SCHEDULED_EVENT_FIELDS, encode_scheduled_event)
define("GuildScheduledEventEditOptions", SCHEDULED_EVENT_FIELDS, encode_scheduled_event)

define("FetchGuildScheduledEventOptions", { "cache", "force", "withUserCount" }, function(options)
    options = options_table(options)
    return { cache = options.cache, force = options.force, withUserCount = options.withUserCount }
end)

define("StageInstanceCreateOptions", {
    "channel", "topic", "privacyLevel", "sendStartNotification", "guildScheduledEvent", "reason",
}, function(options)
    options = options_table(options)
    return {
        channel_id = id_of(first(options, "channel", "channelId", "channel_id")),
        topic = options.topic,
        privacy_level = first(options, "privacyLevel", "privacy_level"),
        send_start_notification = first(options, "sendStartNotification",
            "send_start_notification"),
        guild_scheduled_event_id = id_of(first(options, "guildScheduledEvent",
            "guildScheduledEventId", "guild_scheduled_event_id")),
        _reason = options.reason,
    }
end)

define("StageInstanceEditOptions", { "topic", "privacyLevel", "reason" }, function(options)
    options = options_table(options)
    return {
        topic = options.topic,
        privacy_level = first(options, "privacyLevel", "privacy_level"),
        _reason = options.reason,
    }
end)

local function encode_emoji_create(options)
    options = options_table(options)
    local image = options.attachment ~= nil and image_of(options.attachment) or options.image
    return {
        image = image,
        name = options.name,
        roles = list_of(options.roles, true),
        _reason = options.reason,
    }
end
define("GuildEmojiCreateOptions", { "attachment", "name", "roles", "reason" }, encode_emoji_create)
define("ApplicationEmojiCreateOptions", { "attachment", "name" }, encode_emoji_create)

local function encode_emoji_edit(options)
    options = options_table(options)
    return { name = options.name, roles = list_of(options.roles, true), _reason = options.reason }
end
define("GuildEmojiEditOptions", { "name", "roles", "reason" }, encode_emoji_edit)
define("ApplicationEmojiEditOptions", { "name" }, encode_emoji_edit)

define("GuildStickerCreateOptions", { "file", "name", "description", "tags", "reason" },
    function(options)
        options = options_table(options)
        return { file = options.file, name = options.name, description = options.description,
            tags = options.tags, _reason = options.reason }
    end)

define("GuildStickerEditOptions", { "name", "description", "tags", "reason" }, function(options)
    options = options_table(options)
    return { name = options.name, description = options.description, tags = options.tags,
        _reason = options.reason }
end)

define("StartThreadOptions", { "name", "autoArchiveDuration", "rateLimitPerUser", "reason" },
    function(options)
        options = options_table(options)
        return {
            name = options.name,
            auto_archive_duration = first(options, "autoArchiveDuration", "auto_archive_duration"),
            rate_limit_per_user = first(options, "rateLimitPerUser", "rate_limit_per_user"),
            _reason = options.reason,
        }
    end)

define("ThreadEditOptions", {
    "name", "archived", "autoArchiveDuration", "locked", "invitable", "rateLimitPerUser", "flags",
    "appliedTags", "reason",
}, function(options)
    options = options_table(options)
    local flags = options.flags
    return {
        name = options.name,
        archived = options.archived,
        auto_archive_duration = first(options, "autoArchiveDuration", "auto_archive_duration"),
        locked = options.locked,
        invitable = options.invitable,
        rate_limit_per_user = first(options, "rateLimitPerUser", "rate_limit_per_user"),
        flags = flags ~= nil and bits_of(flags) or nil,
        applied_tags = list_of(first(options, "appliedTags", "applied_tags"), true),
        _reason = options.reason,
    }
end)

define("GuildForumThreadCreateOptions", {
    "name", "autoArchiveDuration", "appliedTags", "rateLimitPerUser", "message", "reason",
}, function(options)
    options = options_table(options)
    return {
        name = options.name,
        auto_archive_duration = first(options, "autoArchiveDuration", "auto_archive_duration"),
        applied_tags = list_of(first(options, "appliedTags", "applied_tags"), true),
        rate_limit_per_user = options.rateLimitPerUser,
        _reason = options.reason,
        message = options.message ~= nil and util.encode_message(options.message) or nil,
    }
end)

define("GuildTextThreadCreateOptions", {
    "name", "autoArchiveDuration", "rateLimitPerUser", "type", "invitable", "reason",
}, function(options)
    options = options_table(options)
    return {
        name = options.name,
        auto_archive_duration = first(options, "autoArchiveDuration", "auto_archive_duration"),
        rate_limit_per_user = first(options, "rateLimitPerUser", "rate_limit_per_user"),
        type = options.type,
        invitable = options.invitable,
        _reason = options.reason,
    }
end)

define("VoiceStateEditOptions", { "channel", "channelId", "suppress", "requestToSpeak" },
    function(options)
        options = options_table(options)
        return {
            channel_id = id_of(first(options, "channel", "channelId", "channel_id")),
            suppress = options.suppress,
            request_to_speak_timestamp = options.requestToSpeak,
        }
    end)

define("ClientUserEditOptions", { "username", "avatar", "banner" }, function(options)
    options = options_table(options)
    return {
        username = options.username,
        avatar = options.avatar ~= nil and null_or_image(options.avatar) or nil,
        banner = options.banner ~= nil and null_or_image(options.banner) or nil,
    }
end)

define("ClientApplicationEditOptions", {
    "customInstallURL", "description", "roleConnectionsVerificationURL", "installParams", "flags",
    "icon", "coverImage", "interactionsEndpointURL", "tags",
}, function(options)
    options = options_table(options)
    local flags = options.flags
    return {
        custom_install_url = first(options, "customInstallURL", "custom_install_url"),
        description = options.description,
        role_connections_verification_url = first(options, "roleConnectionsVerificationURL",
            "role_connections_verification_url"),
        install_params = first(options, "installParams", "install_params"),
        flags = flags ~= nil and bits_of(flags) or nil,
        icon = options.icon ~= nil and image_of(options.icon) or nil,
        cover_image = first(options, "coverImage", "cover_image") ~= nil
            and image_of(first(options, "coverImage", "cover_image")) or nil,
        interactions_endpoint_url = first(options, "interactionsEndpointURL",
            "interactions_endpoint_url"),
        tags = list_of(options.tags),
    }
end)

define("IncidentActionsEditOptions", { "invitesDisabledUntil", "dmsDisabledUntil" },
    function(options)
        options = options_table(options)
        return {
            invites_disabled_until = first(options, "invitesDisabledUntil",
                "invites_disabled_until"),
            dms_disabled_until = first(options, "dmsDisabledUntil", "dms_disabled_until"),
        }
    end)

define("PresenceData", { "status", "afk", "activities", "activity", "shardId" }, function(options)
    options = options_table(options)
    local activities = options.activities
    if activities == nil and options.activity ~= nil then
        activities = { options.activity }
    end
    return {
        status = options.status,
        afk = options.afk,
        activities = list_of(activities),
        shardId = options.shardId,
    }
end)

define("EntitlementCreateOptions", { "sku", "skuId", "owner", "user", "guild", "ownerType" },
    function(options)
        options = options_table(options)
        return {
            sku_id = id_of(first(options, "sku", "skuId")),
            owner_id = id_of(first(options, "owner", "user", "guild")),
            owner_type = options.ownerType,
        }
    end)

define("FetchEntitlementsOptions", {
    "limit", "guild", "user", "skus", "excludeEnded", "excludeDeleted",
}, function(options)
    options = options_table(options)
    return {
        limit = options.limit,
        guild_id = id_of(first(options, "guild", "guildId", "guild_id")),
        user_id = id_of(first(options, "user", "userId", "user_id")),
        sku_ids = list_of(options.skus, true),
        exclude_ended = options.excludeEnded,
        exclude_deleted = options.excludeDeleted,
    }
end)

local function encode_soundboard(options)
    options = options_table(options)
    return {
        name = options.name,
        sound = options.sound,
        volume = options.volume,
        emoji_id = options.emojiId,
        emoji_name = options.emojiName,
        _reason = options.reason,
    }
end
local SOUNDBOARD_FIELDS = { "name", "sound", "volume", "emojiId", "emojiName", "reason" }
define("GuildSoundboardSoundCreateOptions", SOUNDBOARD_FIELDS, encode_soundboard)
define("GuildSoundboardSoundEditOptions", SOUNDBOARD_FIELDS, encode_soundboard)

---------------------------------------------------------------------------------------------------
-- Message options (the message encoder)
---------------------------------------------------------------------------------------------------

local function message_fields(...)
    local fields = { "content", "embeds", "files", "components", "allowedMentions", "flags" }
    for i = 1, select("#", ...) do
        fields[#fields + 1] = select(i, ...)
    end
    return fields
end

local encode_message = util.encode_message
define("BaseMessageOptions", message_fields("tts", "nonce", "stickers", "poll"), encode_message)
define("BaseMessageOptionsWithPoll", message_fields("poll"), encode_message)
define("BaseMessageCreateOptions", message_fields("tts", "nonce", "enforceNonce", "stickers",
    "poll", "messageReference", "sharedClientTheme"), encode_message)
define("MessageCreateOptions", message_fields("tts", "nonce", "enforceNonce", "stickers", "poll",
    "messageReference", "sharedClientTheme", "reply", "failIfNotExists"), encode_message)
define("MessageEditOptions", message_fields("attachments"), encode_message)
define("MessageReplyOptions", message_fields("tts", "nonce", "enforceNonce", "stickers", "poll",
    "messageReference", "sharedClientTheme", "failIfNotExists"), encode_message)
define("ReplyOptions", { "messageReference", "failIfNotExists" }, encode_message)
define("InteractionEditReplyOptions", message_fields("attachments"), encode_message)
define("InteractionUpdateOptions", message_fields("attachments"), encode_message)
define("WebhookMessageCreateOptions", message_fields("threadId", "username", "avatarURL", "tts",
    "poll"), encode_message)
define("WebhookMessageEditOptions", { "content", "embeds", "files", "components",
    "allowedMentions", "attachments", "threadId" }, encode_message)
define("GuildForumThreadMessageCreateOptions", message_fields("stickers"), encode_message)

---------------------------------------------------------------------------------------------------
-- Channel options (the channel encoder)
---------------------------------------------------------------------------------------------------

local CHANNEL_RENAMES = {
    { "userLimit", "user_limit" },
    { "rateLimitPerUser", "rate_limit_per_user" },
    { "rtcRegion", "rtc_region" },
    { "videoQualityMode", "video_quality_mode" },
    { "defaultAutoArchiveDuration", "default_auto_archive_duration" },
    { "defaultReactionEmoji", "default_reaction_emoji" },
    { "availableTags", "available_tags" },
    { "defaultSortOrder", "default_sort_order" },
    { "defaultForumLayout", "default_forum_layout" },
    { "defaultThreadRateLimitPerUser", "default_thread_rate_limit_per_user" },
    { "permissionOverwrites", "permission_overwrites" },
}

local function encode_channel(options)
    if type(options) ~= "table" then
        if options == nil then
            return {}
        end
        return options
    end
    local out = copy(options)
    local parent = first(out, "parentId", "parent")
    out.parentId, out.parent = nil, nil
    if parent ~= nil then
        out.parent_id = is_null(parent) and parent or id_of(parent)
    end
    for _, rename in ipairs(CHANNEL_RENAMES) do
        move(out, rename[1], rename[2])
    end
    if out.available_tags ~= nil then
        out.available_tags = list_of(util.encode_list(out.available_tags))
    end
    if out.permission_overwrites ~= nil then
        out.permission_overwrites = list_of(util.encode_list(out.permission_overwrites))
    end
    if out.flags ~= nil then
        out.flags = bits_of(out.flags)
    end
    return reason_into(out, options)
end

define("GuildChannelCreateOptions", {
    "name", "type", "topic", "bitrate", "userLimit", "parent", "parentId", "nsfw",
    "rateLimitPerUser", "position", "permissionOverwrites", "rtcRegion", "videoQualityMode",
    "defaultAutoArchiveDuration", "availableTags", "defaultReactionEmoji", "defaultSortOrder",
    "defaultForumLayout", "reason",
}, encode_channel)
define("GuildChannelEditOptions", {
    "name", "type", "topic", "bitrate", "userLimit", "parent", "parentId", "nsfw",
    "rateLimitPerUser", "position", "permissionOverwrites", "rtcRegion", "videoQualityMode", "flags",
    "reason",
}, encode_channel)
define("CategoryCreateChannelOptions", {
    "name", "type", "topic", "bitrate", "userLimit", "nsfw", "rateLimitPerUser", "position",
    "permissionOverwrites", "reason",
}, encode_channel)
define("CreateChannelOptions", { "name", "type", "parent", "reason" }, encode_channel)
define("GuildChannelCloneOptions", { "name", "reason" }, encode_channel)

---------------------------------------------------------------------------------------------------
-- Shapes only (the options pass through)
---------------------------------------------------------------------------------------------------

local SHAPES = {
    { "LaunchActivityOptions", { "title" } },
    { "ShowModalOptions", { "customId", "title", "components" } },
    { "FetchInvitesOptions", { "cache", "channel" } },
    { "FetchBanOptions", { "cache", "force" } },
    { "FetchMemberOptions", { "cache", "force" } },
    { "FetchAutoModerationRuleOptions", { "cache", "force" } },
    { "FetchEntitlementOptions", { "cache", "force" } },
    { "FetchAutoModerationRulesOptions", { "cache" } },
    { "FetchGuildScheduledEventsOptions", { "cache", "withUserCount" } },
    { "ActivityOptions", { "name", "type", "url", "state" } },
    { "ActivitiesOptions", { "name", "type", "url", "state" } },
    { "ApplicationCommandPermissionsEditOptions", { "permissions", "token" } },
    { "CollectorOptions", { "filter", "time", "idle", "max", "dispose" } },
    { "InteractionCollectorOptions", {
        "filter", "time", "idle", "max", "maxComponents", "maxUsers", "message", "channel",
        "guild", "interactionType", "componentType",
    } },
    { "MessageCollectorOptions", { "filter", "time", "idle", "max", "maxProcessed" } },
    { "ReactionCollectorOptions", { "filter", "time", "idle", "max", "maxEmojis", "maxUsers" } },
    { "WelcomeScreenEditOptions", { "enabled", "description", "welcomeChannels" } },
    { "GuildOnboardingEditOptions", { "prompts", "defaultChannels", "enabled", "mode" } },
    { "GuildTemplateEditOptions", { "name", "description" } },
    { "FileUploadModalData", { "type", "customId", "id", "values" } },
    { "RadioGroupModalData", { "type", "customId", "id", "values" } },
    { "CheckboxGroupModalData", { "type", "customId", "id", "values" } },
    { "SelectMenuModalData", { "type", "customId", "id", "values" } },
    { "CheckboxModalData", { "type", "customId", "id", "value" } },
    { "TextInputModalData", { "type", "customId", "id", "value" } },
    { "LabelModalData", { "type", "id", "label", "component", "description" } },
    { "LabelData", { "type", "id", "label", "component", "description" } },
    { "FileUploadComponentData", { "type", "customId", "id", "minValues", "maxValues", "required" } },
    { "RadioGroupComponentData", { "type", "customId", "id", "required", "options" } },
    { "CheckboxGroupComponentData", {
        "type", "customId", "id", "minValues", "maxValues", "required", "options",
    } },
    { "CheckboxComponentData", { "type", "customId", "id", "value", "required" } },
    { "TextDisplayModalData", { "type", "id", "content" } },
    { "ModalData", { "customId", "components", "title" } },
    { "ActionRowModalData", { "type", "id", "components" } },
}
for _, shape in ipairs(SHAPES) do
    define(shape[1], shape[2], identity)
end

return typedefs
