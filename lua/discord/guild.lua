-- Guild and its variants. Instances are the guild payload itself, compact (see
-- discord.structures.base). Each manager of a guild (members, roles, channels, emojis, ...) is
-- made on first use; a manager whose list came with the payload is filled from it then, and the
-- list is released (the client's GUILD_CREATE hydration takes the lists itself).

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")

local field = base.field

local WEB_BASE = "https://discord.com"
local API_BASE = "https://discord.com/api/v10"

-- The payload list behind a manager, taken out of the instance.
local function take(self, key)
    local own_key = "_" .. key
    local list = rawget(self, own_key)
    if list ~= nil then
        rawset(self, own_key, nil)
        return list
    end
    list = rawget(self, key)
    if list ~= nil and not (type(list) == "table" and getmetatable(list) ~= nil) then
        rawset(self, key, nil)
        return list
    end
    return nil
end

-- A getter that makes a manager on first use and fills it from the payload list `listKey`.
local function manager(name, module, listKey)
    return function(self)
        local Manager = require(module)
        local made = Manager.new(self.client, self)
        rawset(self, name, made)
        if listKey ~= nil then
            local list = take(self, listKey)
            if type(list) == "table" then
                local guildId = rawget(self, "id")
                for _, item in ipairs(list) do
                    if type(item) == "table" and item.guild_id == nil then
                        item.guild_id = guildId
                    end
                    made:_add(item)
                end
            end
        end
        return made
    end
end

local Guild = base.define("Guild", {
    fields = {
        discoverySplash = "discovery_splash",
        ownerId = "owner_id",
        memberCount = "member_count",
        approximateMemberCount = "approximate_member_count",
        approximatePresenceCount = "approximate_presence_count",
        unavailable = base.bool("unavailable"),
        available = function(self) return rawget(self, "unavailable") ~= true end,
        features = function(self)
            return field(self, "features") or setmetatable({}, { __jsontype = "array" })
        end,
        verificationLevel = "verification_level",
        defaultMessageNotifications = "default_message_notifications",
        explicitContentFilter = "explicit_content_filter",
        mfaLevel = "mfa_level",
        nsfwLevel = "nsfw_level",
        premiumTier = "premium_tier",
        premiumSubscriptionCount = "premium_subscription_count",
        premiumProgressBarEnabled = base.bool("premium_progress_bar_enabled"),
        preferredLocale = "preferred_locale",
        afkChannelId = "afk_channel_id",
        afkTimeout = "afk_timeout",
        systemChannelId = "system_channel_id",
        systemChannelFlags = "system_channel_flags",
        rulesChannelId = "rules_channel_id",
        publicUpdatesChannelId = "public_updates_channel_id",
        safetyAlertsChannelId = "safety_alerts_channel_id",
        widgetChannelId = "widget_channel_id",
        widgetEnabled = base.bool("widget_enabled"),
        vanityURLCode = "vanity_url_code",
        vanityURLUses = "vanity_url_uses",
        maxMembers = "max_members",
        maximumMembers = "max_members",
        maxPresences = "max_presences",
        maximumPresences = "max_presences",
        maxVideoChannelUsers = "max_video_channel_users",
        maxStageVideoChannelUsers = "max_stage_video_channel_users",
        applicationId = "application_id",
        incidentsData = "incidents_data",
        welcomeScreen = base.cached("welcomeScreen", function(self)
            local data = field(self, "welcome_screen")
            if type(data) ~= "table" then
                return nil
            end
            return require("discord.structures.other").WelcomeScreen.wrap(self.client, data, self)
        end),
        joinedAt = "joined_at",
        joinedTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "joined_at"))
        end,
        large = base.bool("large"),
        owner = base.bool("owner"),
        members = manager("members", "discord.managers.member", "members"),
        roles = manager("roles", "discord.managers.role", "roles"),
        emojis = manager("emojis", "discord.managers.emoji", "emojis"),
        channels = manager("channels", "discord.managers.channel", "channels"),
        stickers = manager("stickers", "discord.managers.sticker", "stickers"),
        presences = manager("presences", "discord.managers.presence", "presences"),
        voiceStates = manager("voiceStates", "discord.managers.voice_state", "voice_states"),
        scheduledEvents = manager("scheduledEvents", "discord.managers.scheduled_event",
            "guild_scheduled_events"),
        commands = manager("commands", "discord.managers.application_command"),
        autoModerationRules = manager("autoModerationRules", "discord.managers.auto_moderation"),
        bans = manager("bans", "discord.managers.ban"),
        invites = manager("invites", "discord.managers.invite"),
        stageInstances = manager("stageInstances", "discord.managers.stage_instance",
            "stage_instances"),
        soundboardSounds = manager("soundboardSounds", "discord.managers.soundboard",
            "soundboard_sounds"),
    },
    own = { "members", "roles", "emojis", "channels", "stickers", "presences", "commands", "bans",
        "invites" },
    defaults = {
        { "unavailable", false }, { "large", false }, { "premium_progress_bar_enabled", false },
        { "widget_enabled", false }, { "owner", false },
    },
})

Guild.take = take

-- The names under which a guild keeps its managers (carried over by GUILD_UPDATE).
Guild.ManagerNames = {
    "members", "roles", "emojis", "channels", "stickers", "presences", "voiceStates",
    "scheduledEvents", "commands", "autoModerationRules", "bans", "invites", "stageInstances",
    "soundboardSounds",
}

-- The payload lists a full guild object carries beside the guild itself.
Guild.ListKeys = {
    "members", "roles", "emojis", "channels", "threads", "stickers", "presences", "voice_states",
    "guild_scheduled_events", "stage_instances", "soundboard_sounds",
}

local BaseGuild = base.subclass(Guild, "BaseGuild")
local AnonymousGuild = base.subclass(BaseGuild, "AnonymousGuild")
local OAuth2Guild = base.subclass(BaseGuild, "OAuth2Guild")
local InviteGuild = base.subclass(AnonymousGuild, "InviteGuild")
Guild.Guild = Guild
Guild.BaseGuild = BaseGuild
Guild.AnonymousGuild = AnonymousGuild
Guild.OAuth2Guild = OAuth2Guild
Guild.InviteGuild = InviteGuild
Guild.WebBase = WEB_BASE

---------------------------------------------------------------------------------------------------
-- Information
---------------------------------------------------------------------------------------------------

function Guild:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(rawget(self, "id"))
end

function Guild:createdAt()
    return snowflake.Snowflake.new(rawget(self, "id")):createdAt()
end

local function channel_by(self, key)
    local id = field(self, key)
    if id == nil then
        return nil
    end
    local channels = rawget(self, "channels")
    local found = channels and channels:get(id)
    if found == nil and self.client then
        found = self.client.channels:get(id)
    end
    return found
end

function Guild:afkChannel() return channel_by(self, "afk_channel_id") end
function Guild:systemChannel() return channel_by(self, "system_channel_id") end
function Guild:rulesChannel() return channel_by(self, "rules_channel_id") end
function Guild:publicUpdatesChannel() return channel_by(self, "public_updates_channel_id") end
function Guild:safetyAlertsChannel() return channel_by(self, "safety_alerts_channel_id") end
function Guild:widgetChannel() return channel_by(self, "widget_channel_id") end

function Guild:shardId()
    local client = self.client
    local count = client and client.shardCount
    if count == nil and client and client.ws then
        count = client.ws.shards:size()
    end
    count = count or 1
    if count > 1 then
        local id = snowflake.SnowflakeUtil.to_integer(rawget(self, "id")) or 0
        return (id >> 22) % count
    end
    return (client and client.shardId) or 0
end

function Guild:shard()
    local client = self.client
    if client == nil or client.ws == nil then
        return nil
    end
    return client.ws:shard(self:shardId()) or client.ws:shard()
end

local function has_feature(self, name)
    local features = field(self, "features")
    if type(features) ~= "table" then
        return false
    end
    for _, feature in ipairs(features) do
        if feature == name then
            return true
        end
    end
    return false
end

function Guild:maximumBitrate()
    local tier = field(self, "premium_tier") or 0
    if has_feature(self, "VIP_REGIONS") or tier == 3 then
        return 384000
    elseif tier == 2 then
        return 256000
    elseif tier == 1 then
        return 128000
    end
    return 96000
end

function Guild:maximumStageBitrate()
    return 64000
end

function Guild:nameAcronym()
    local name = rawget(self, "name")
    if type(name) ~= "string" then
        return ""
    end
    local letters = {}
    for word in name:gmatch("%S+") do
        letters[#letters + 1] = word:match("^[%z\1-\127\194-\244][\128-\191]*") or word:sub(1, 1)
    end
    return table.concat(letters)
end

function Guild:partnered()
    return has_feature(self, "PARTNERED")
end

function Guild:verified()
    return has_feature(self, "VERIFIED")
end

function Guild:equals(other)
    if type(other) ~= "table" then
        return false
    end
    for _, name in ipairs({ "id", "name", "icon", "splash", "banner", "ownerId",
        "verificationLevel", "vanityURLCode", "description" }) do
        if self[name] ~= other[name] then
            return false
        end
    end
    return true
end

function Guild:me()
    local user = self.client and rawget(self.client, "user")
    if user == nil then
        return nil
    end
    return self.members:get(user.id)
end

local function cdn()
    return require("discord.cdn").new()
end

local function image_options(options)
    options = type(options) == "table" and options or {}
    return { extension = options.extension or options.ext or "png", size = options.size or 128 }
end

function Guild:iconURL(options)
    local icon = field(self, "icon")
    if icon == nil then
        return nil
    end
    return cdn():icon(self.id, icon, image_options(options))
end

function Guild:bannerURL(options)
    local banner = field(self, "banner")
    if banner == nil then
        return nil
    end
    return cdn():banner(self.id, banner, options)
end

function Guild:splashURL(options)
    local splash = field(self, "splash")
    if splash == nil then
        return nil
    end
    return cdn():splash(self.id, splash, options)
end

function Guild:discoverySplashURL(options)
    local splash = field(self, "discovery_splash")
    if splash == nil then
        return nil
    end
    return cdn():discoverySplash(self.id, splash, options)
end

function Guild:widgetImageURL(style)
    return API_BASE .. "/guilds/" .. tostring(self.id) .. "/widget.png?style="
        .. tostring(style or "shield")
end

-- The adapter a voice library uses to send this guild's voice payloads through the gateway:
-- function(methods) -> { sendPayload(payload), destroy() }. `sendPayload` hands the payload to
-- the client's gateway and returns whether it was taken (false without a connected gateway).
function Guild:voiceAdapterCreator()
    local guild = self
    local client = self.client
    local guildId = tostring(self.id)
    local function adapters()
        local voice = client and client.voice
        return voice and voice.adapters or nil
    end
    return function(methods)
        local store = adapters()
        if store ~= nil then
            if type(store.set) == "function" then
                store:set(guildId, methods)
            else
                store[guildId] = methods
            end
        end
        return {
            sendPayload = function(payload)
                local handle = client and rawget(client, "_handle")
                if handle == nil or type(payload) ~= "table" then
                    return false
                end
                local op = math.tointeger(payload.op)
                if op == nil then
                    return false
                end
                local shard = guild:shard()
                if shard ~= nil then
                    shard.lastPayload = payload
                end
                local ok = pcall(handle.send, handle, op, payload.d)
                return ok
            end,
            destroy = function()
                local current = adapters()
                if current == nil then
                    return
                end
                if type(current.delete) == "function" then
                    current:delete(guildId)
                else
                    current[guildId] = nil
                end
            end,
        }
    end
end

function Guild:toString()
    return rawget(self, "name") or self.id
end

function Guild:toJSON()
    return {
        id = self.id,
        name = rawget(self, "name"),
        icon = field(self, "icon"),
        ownerId = self.ownerId,
        memberCount = self.memberCount,
        unavailable = self.unavailable,
    }
end

Guild.__tostring = function(self)
    return "Guild(" .. tostring(rawget(self, "name") or self.id) .. ")"
end

---------------------------------------------------------------------------------------------------
-- Actions
---------------------------------------------------------------------------------------------------

local function Routes()
    return require("discord.rest").Routes
end

function Guild:edit(options, callback)
    local body = require("discord.typedefs").GuildEditOptions(options or {})
    if callback ~= nil then
        require("discord.util").request(self.client, "PATCH", Routes().guild(self.id), body,
            callback)
        return self
    end
    self.client:_rest("PATCH", Routes().guild(self.id), body)
    return self
end

function Guild:setName(name, callback) return self:edit({ name = name }, callback) end
function Guild:setIcon(icon, callback) return self:edit({ icon = icon }, callback) end
function Guild:setBanner(banner, callback) return self:edit({ banner = banner }, callback) end
function Guild:setSplash(splash, callback) return self:edit({ splash = splash }, callback) end

-- Setters that edit one key, by the API name of that key.
local EDIT_SETTERS = {
    setDiscoverySplash = "discovery_splash",
    setAFKChannel = "afk_channel_id",
    setAFKTimeout = "afk_timeout",
    setSystemChannel = "system_channel_id",
    setSystemChannelFlags = "system_channel_flags",
    setRulesChannel = "rules_channel_id",
    setPublicUpdatesChannel = "public_updates_channel_id",
    setSafetyAlertsChannel = "safety_alerts_channel_id",
    setVerificationLevel = "verification_level",
    setDefaultMessageNotifications = "default_message_notifications",
    setExplicitContentFilter = "explicit_content_filter",
    setPreferredLocale = "preferred_locale",
    setOwner = "owner_id",
}
local ID_KEYS = {
    afk_channel_id = true, system_channel_id = true, rules_channel_id = true,
    public_updates_channel_id = true, safety_alerts_channel_id = true, owner_id = true,
}
for name, key in pairs(EDIT_SETTERS) do
    Guild[name] = function(self, value, callback)
        if ID_KEYS[key] and type(value) == "table" and value.id ~= nil then
            value = value.id
        elseif type(value) == "table" and value.bitfield ~= nil then
            value = value.bitfield
        end
        return self:edit({ [key] = value }, callback)
    end
end

function Guild:setPremiumProgressBarEnabled(enabled, callback)
    return self:edit({ premium_progress_bar_enabled = enabled ~= false }, callback)
end

-- Pauses invites (or resumes them with false) through the INVITES_DISABLED feature.
function Guild:disableInvites(disabled, callback)
    local features = require("discord.util").array()
    local current = field(self, "features")
    if type(current) == "table" then
        for _, feature in ipairs(current) do
            if feature ~= "INVITES_DISABLED" then
                features[#features + 1] = feature
            end
        end
    end
    if disabled ~= false then
        features[#features + 1] = "INVITES_DISABLED"
    end
    return self:edit({ features = features }, callback)
end

-- A request whose reply is given raw (dropped without a callback).
local function send(self, method, path, body, callback)
    require("discord.util").request(self.client, method, path, body or {}, callback)
    return self
end

-- A request whose reply is wrapped by wrap(client, data) for the callback.
local function send_wrapped(self, method, path, body, wrap, callback)
    local util = require("discord.util")
    util.request(self.client, method, path, body or {}, util.with_wrapped(self.client, wrap,
        callback))
    return self
end

local function other()
    return require("discord.structures.other")
end

function Guild:setWidgetSettings(settings, callback)
    return send(self, "PATCH", Routes().guildWidgetSettings(self.id),
        type(settings) == "table" and settings or {}, callback)
end

function Guild:editWelcomeScreen(options, callback)
    return send(self, "PATCH", Routes().guildWelcomeScreen(self.id),
        type(options) == "table" and options or {}, callback)
end

function Guild:editOnboarding(options, callback)
    options = type(options) == "table" and options or {}
    local util = require("discord.util")
    local defaults = options.defaultChannels or options.default_channels
    local body = {
        prompts = options.prompts ~= nil and util.array_of(options.prompts) or nil,
        default_channels = defaults ~= nil and util.array_of(defaults, function(channel)
            if type(channel) == "table" then
                return channel.id
            end
            return channel
        end) or nil,
        enabled = options.enabled,
        mode = options.mode,
    }
    return send(self, "PUT", Routes().guildOnboarding(self.id), body, callback)
end

function Guild:createTemplate(name, description, callback)
    return send(self, "POST", Routes().guildTemplates(self.id),
        { name = name, description = description }, callback)
end

function Guild:setMFALevel(level, callback)
    return send(self, "POST", Routes().guildMFA(self.id), { level = level }, callback)
end

function Guild:setIncidentActions(actions)
    actions = type(actions) == "table" and actions or {}
    return self.client.guilds:setIncidentActions(self, actions, actions.callback)
end

-- The audit log, filtered by user, action type, limit and before; callback(err, GuildAuditLogs).
function Guild:fetchAuditLogs(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local function id(value)
        if type(value) == "table" then
            return value.id
        end
        return value
    end
    local query = Routes().orderedQuery({
        { "user_id", id(options.user) }, { "action_type", options.type },
        { "limit", options.limit }, { "before", id(options.before) },
    })
    local guild = self
    return send_wrapped(self, "GET", Routes().auditLog(self.id) .. query, {},
        function(client, data)
            return require("discord.structures.audit_log").GuildAuditLogs.wrap(client, data, guild)
        end, callback)
end

function Guild:fetchPreview(callback)
    return send_wrapped(self, "GET", Routes().guildPreview(self.id), {},
        function(client, data) return other().GuildPreview.wrap(client, data) end, callback)
end

-- The vanity invite: its code and use count are kept on the guild; callback(err, reply).
function Guild:fetchVanityData(callback)
    require("discord.util").request(self.client, "GET", Routes().guildVanityUrl(self.id), {},
        function(err, data, response)
            if not err and type(data) == "table" then
                rawset(self, "vanity_url_code", data.code)
                rawset(self, "vanity_url_uses", data.uses)
            end
            if callback then
                callback(err, data, response)
            end
        end)
    return self
end

function Guild:fetchWebhooks(callback)
    local client = self.client
    require("discord.util").request(client, "GET", Routes().guildWebhooks(self.id), {},
        callback and function(err, data, response)
            if err then
                return callback(err, nil, response)
            end
            local Webhook = require("discord.structures.webhook").Webhook
            callback(nil, Webhook.wrapMany(client, data), response)
        end)
    return self
end

function Guild:fetchWidget(callback)
    return send_wrapped(self, "GET", Routes().guildWidget(self.id), {},
        function(client, data) return other().Widget.wrap(client, data) end, callback)
end

function Guild:fetchWidgetSettings(callback)
    return send(self, "GET", Routes().guildWidgetSettings(self.id), {}, callback)
end

function Guild:fetchWelcomeScreen(callback)
    local guild = self
    require("discord.util").request(self.client, "GET", Routes().guildWelcomeScreen(self.id), {},
        function(err, data, response)
            local screen
            if not err and type(data) == "table" then
                screen = other().WelcomeScreen.wrap(guild.client, data, guild)
                rawset(guild, "welcomeScreen", screen)
            end
            if callback then
                callback(err, screen, response)
            end
        end)
    return self
end

local function wrap_list(class)
    return function(client, data)
        local out = {}
        for _, item in ipairs(data) do
            out[#out + 1] = class.wrap(client, item) or item
        end
        return out
    end
end

-- The integrations, each knowing this guild (their payloads do not name it).
function Guild:fetchIntegrations(callback)
    local guild = self
    return send_wrapped(self, "GET", Routes().guildIntegrations(self.id), {},
        function(client, data)
            local out = {}
            for _, item in ipairs(data) do
                out[#out + 1] = other().Integration.wrap(client, item, guild) or item
            end
            return out
        end, callback)
end

function Guild:fetchOnboarding(callback)
    return send_wrapped(self, "GET", Routes().guildOnboarding(self.id), {},
        function(client, data) return other().GuildOnboarding.wrap(client, data) end, callback)
end

function Guild:fetchTemplates(callback)
    return send_wrapped(self, "GET", Routes().guildTemplates(self.id), {},
        wrap_list(other().GuildTemplate), callback)
end

function Guild:leave(callback)
    return send(self, "DELETE", Routes().userGuild(self.id), {}, callback)
end

Guild["delete"] = function(self, callback)
    return self.client.guilds:delete(self, callback)
end

function Guild:fetch(callback)
    return self.client.guilds:fetch(self.id, callback)
end

function Guild:fetchMe(callback)
    return self.members:fetchMe(callback)
end

function Guild:fetchMember(id, callback)
    return self.members:fetch(id, callback)
end

function Guild:fetchMembers(options, callback)
    return self.members:fetch(options, callback)
end

function Guild:fetchOwner(callback)
    return self.members:fetch(self.ownerId, callback)
end

function Guild:fetchChannels(callback)
    return self.channels:fetch(nil, callback)
end

function Guild:createChannel(options, callback)
    return self.channels:create(self.id, options, callback)
end

function Guild:timeout(user, duration, reason, callback)
    return self.members:timeout(user, duration, reason, callback)
end

function Guild:removeTimeout(user, reason, callback)
    return self.members:removeTimeout(user, reason, callback)
end

function Guild:setNickname(user, nick, reason, callback)
    return self.members:setNickname(user, nick, reason, callback)
end

function Guild:kick(user, reason, callback)
    return self.members:kick(user, reason, callback)
end

function Guild:fetchBans(options, callback)
    return self.bans:fetch(options, callback)
end

function Guild:fetchBan(user, callback)
    return self.bans:fetch(user, callback)
end

function Guild:ban(user, options, callback)
    if type(options) == "number" then
        options = { deleteMessageDays = options }
    elseif type(options) == "string" then
        options = { reason = options }
    end
    return self.bans:create(user, options, callback)
end

function Guild:unban(user, reason, callback)
    return self.bans:remove(user, reason, callback)
end

function Guild:bulkBan(users, options, callback)
    return self.bans:bulkCreate(users, options, callback)
end

function Guild:fetchEmojis(callback)
    return self.emojis:fetch(nil, callback)
end

function Guild:createEmoji(options, callback)
    return self.emojis:create(options, callback)
end

function Guild:fetchStickers(callback)
    return self.stickers:fetch(nil, callback)
end

function Guild:createSticker(options, callback)
    return self.stickers:create(options, callback)
end

function Guild:fetchSoundboardSounds(options, callback)
    return self.soundboardSounds:fetch(nil, options, callback)
end

function Guild:createSoundboardSound(options, callback)
    return self.soundboardSounds:create(options, callback)
end

function Guild:createInvite(channel, options, callback)
    return self.invites:create(channel, options, callback)
end

function Guild:fetchInvites(callback)
    return self.invites:fetch(nil, callback)
end

function Guild:fetchScheduledEvents(options, callback)
    return self.scheduledEvents:fetch(nil, options, callback)
end

function Guild:createScheduledEvent(options, callback)
    return self.scheduledEvents:create(options, callback)
end

function Guild:fetchAutoModerationRules(callback)
    return self.autoModerationRules:fetch(nil, callback)
end

function Guild:createAutoModerationRule(options, callback)
    return self.autoModerationRules:create(options, callback)
end

return Guild
