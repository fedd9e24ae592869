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

function Guild:setName(name)
    return self:edit({ name = name })
end

function Guild:leave()
    self.client:_rest("DELETE", Routes().userGuild(self.id), {})
    return self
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
