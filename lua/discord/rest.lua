-- REST request shaping: the route builders (`Routes`), a small request object for scripts that
-- call routes directly (`REST`), and the CDN class again.
--
-- Invariants
--   * Every value put into a path is one percent-encoded segment: bytes other than ASCII letters,
--     digits, "-", "_", "." and "~" become "%XX", so chat text (a name, an emoji, an id typed by
--     a user) can never add a segment, a query or a fragment. "@me" and "@original" stay as they
--     are; ".", ".." and empty values are refused, since they would name another endpoint.
--   * Requests end in `client:_rest`, which hands them to the native handle.

local CDN = require("discord.cdn")

local rest = {}

---------------------------------------------------------------------------------------------------
-- Path segments and queries
---------------------------------------------------------------------------------------------------

local function encode_byte(c)
    return string.format("%%%02X", c:byte())
end

-- Percent-encodes text as a query value or path segment.
local function percent_encode(text)
    return (tostring(text):gsub("[^%w%-_%.~]", encode_byte))
end

local KEPT_SEGMENTS = { ["@me"] = true, ["@original"] = true }

-- One path segment from an id, a name or an emoji. Raises for values that would change the
-- endpoint instead of naming something in it.
local function segment(value, level)
    if type(value) == "table" and value.id ~= nil then
        value = value.id
    end
    local kind = type(value)
    if kind ~= "string" and kind ~= "number" then
        error("Routes: a path value is missing", (level or 1) + 1)
    end
    local text = kind == "number" and (math.tointeger(value) and string.format("%d", value)
        or tostring(value)) or value
    if KEPT_SEGMENTS[text] then
        return text
    end
    if text == "" or text == "." or text == ".." then
        error("Routes: refused path value '" .. text .. "'", (level or 1) + 1)
    end
    return percent_encode(text)
end

---------------------------------------------------------------------------------------------------
-- Routes
---------------------------------------------------------------------------------------------------

local Routes = {}
rest.Routes = Routes
Routes.segment = segment
Routes.encode = percent_encode

-- Builds a path from a template: "{}" marks each argument's place, in order.
local function route(template, defaults)
    local pieces = {}
    for literal in (template .. "{}"):gmatch("(.-){}") do
        pieces[#pieces + 1] = literal
    end
    local count = #pieces - 1
    return function(...)
        local args = { ... }
        local out = { pieces[1] }
        for i = 1, count do
            local value = args[i]
            if value == nil and defaults then
                value = defaults[i]
            end
            out[#out + 1] = segment(value, 3)
            out[#out + 1] = pieces[i + 1]
        end
        return table.concat(out)
    end
end

local ROUTES = {
    channel = "/channels/{}",
    channelMessages = "/channels/{}/messages",
    channelMessage = "/channels/{}/messages/{}",
    channelMessageReaction = "/channels/{}/messages/{}/reactions/{}/@me",
    guild = "/guilds/{}",
    guildChannels = "/guilds/{}/channels",
    guildMembers = "/guilds/{}/members",
    guildMember = "/guilds/{}/members/{}",
    guildRoles = "/guilds/{}/roles",
    applicationCommands = "/applications/{}/commands",
    applicationGuildCommands = "/applications/{}/guilds/{}/commands",
    applicationCommand = "/applications/{}/commands/{}",
    applicationGuildCommand = "/applications/{}/guilds/{}/commands/{}",
    guildApplicationCommandPermissions = "/applications/{}/guilds/{}/commands/permissions",
    applicationCommandPermissions = "/applications/{}/guilds/{}/commands/{}/permissions",
    stageInstance = "/stage-instances/{}",
    stageInstances = "/stage-instances",
    guildSoundboardSounds = "/guilds/{}/soundboard-sounds",
    guildSoundboardSound = "/guilds/{}/soundboard-sounds/{}",
    channelSoundboardSound = "/channels/{}/send-soundboard-sound",
    interactionCallback = "/interactions/{}/{}/callback",
    gateway = "/gateway",
    invite = "/invites/{}",
    emoji = "/guilds/{}/emojis/{}",
    sticker = "/stickers/{}",
    auditLog = "/guilds/{}/audit-logs",
    gatewayBot = "/gateway/bot",
    guildBan = "/guilds/{}/bans/{}",
    guildBans = "/guilds/{}/bans",
    guildPreview = "/guilds/{}/preview",
    guildWidget = "/guilds/{}/widget.json",
    guildVanityUrl = "/guilds/{}/vanity-url",
    guildTemplate = "/guilds/templates/{}",
    stickerPacks = "/sticker-packs",
    voiceRegions = "/voice/regions",
    soundboardDefaultSounds = "/soundboard-default-sounds",
    channelPins = "/channels/{}/pins",
    channelWebhooks = "/channels/{}/webhooks",
    guildScheduledEvents = "/guilds/{}/scheduled-events",
    guildScheduledEvent = "/guilds/{}/scheduled-events/{}",
    autoModerationRules = "/guilds/{}/auto-moderation/rules",
    autoModerationRule = "/guilds/{}/auto-moderation/rules/{}",
    threadMembers = "/channels/{}/thread-members",
    oauth2Application = "/oauth2/applications/@me",
    currentUser = "/users/@me",
    currentUserGuilds = "/users/@me/guilds",
    userChannels = "/users/@me/channels",
    channelInvites = "/channels/{}/invites",
    channelTyping = "/channels/{}/typing",
    channelPermissions = "/channels/{}/permissions/{}",
    channelThreads = "/channels/{}/threads",
    channelFollowers = "/channels/{}/followers",
    guildEmojis = "/guilds/{}/emojis",
    guildStickers = "/guilds/{}/stickers",
    guildSticker = "/guilds/{}/stickers/{}",
    guildPrune = "/guilds/{}/prune",
    guildMemberRole = "/guilds/{}/members/{}/roles/{}",
    guildRole = "/guilds/{}/roles/{}",
    guildRoleMemberCounts = "/guilds/{}/roles/member-counts",
    pollExpire = "/channels/{}/polls/{}/expire",
    pollAnswerVoters = "/channels/{}/polls/{}/answers/{}",
    applicationEntitlements = "/applications/{}/entitlements",
    applicationEmojis = "/applications/{}/emojis",
    applicationEmoji = "/applications/{}/emojis/{}",
    guildBulkBan = "/guilds/{}/bulk-ban",
    guildInvites = "/guilds/{}/invites",
    guildIntegrations = "/guilds/{}/integrations",
    guildIntegration = "/guilds/{}/integrations/{}",
    guildWelcomeScreen = "/guilds/{}/welcome-screen",
    guildOnboarding = "/guilds/{}/onboarding",
    guildWidgetSettings = "/guilds/{}/widget",
    guildWidgetImage = "/guilds/{}/widget.png",
    guildVoiceRegions = "/guilds/{}/regions",
    guildWebhooks = "/guilds/{}/webhooks",
    guildActiveThreads = "/guilds/{}/threads/active",
    guildMembersSearch = "/guilds/{}/members/search",
    guildMFA = "/guilds/{}/mfa",
    guildScheduledEventUsers = "/guilds/{}/scheduled-events/{}/users",
    guildTemplates = "/guilds/{}/templates",
    guildTemplateGuild = "/guilds/{}/templates/{}",
    guildIncidentActions = "/guilds/{}/incident-actions",
    channelBulkDelete = "/channels/{}/messages/bulk-delete",
    channelMessageCrosspost = "/channels/{}/messages/{}/crosspost",
    channelMessageAllReactions = "/channels/{}/messages/{}/reactions",
    channelMessageUserReaction = "/channels/{}/messages/{}/reactions/{}/{}",
    channelMessagesPins = "/channels/{}/messages/pins",
    channelMessagesPin = "/channels/{}/messages/pins/{}",
    channelRecipient = "/channels/{}/recipients/{}",
    channelVoiceStatus = "/channels/{}/voice-status",
    currentApplication = "/applications/@me",
    applicationActivityInstance = "/applications/{}/activity-instances/{}",
    entitlement = "/applications/{}/entitlements/{}",
    consumeEntitlement = "/applications/{}/entitlements/{}/consume",
    skus = "/applications/{}/skus",
    skuSubscriptions = "/skus/{}/subscriptions",
    skuSubscription = "/skus/{}/subscriptions/{}",
    stickerPack = "/sticker-packs/{}",
    userConnections = "/users/@me/connections",
    userGuild = "/users/@me/guilds/{}",
    userGuildMember = "/users/@me/guilds/{}/member",
    userApplicationRoleConnection = "/users/@me/applications/{}/role-connection",
    applicationRoleConnectionMetadata = "/applications/{}/role-connections/metadata",
    oauth2Authorization = "/oauth2/authorize",
    oauth2CurrentAuthorization = "/oauth2/@me",
    oauth2TokenExchange = "/oauth2/token",
    oauth2TokenRevocation = "/oauth2/token/revoke",
    guilds = "/guilds",
    channels = "/channels",
}

for name, template in pairs(ROUTES) do
    Routes[name] = route(template)
end

-- Builders whose last id defaults to "@me" or "@original".
Routes.user = route("/users/{}", { "@me" })
Routes.threadMember = route("/channels/{}/thread-members/{}", { nil, "@me" })
Routes.guildVoiceState = route("/guilds/{}/voice-states/{}", { nil, "@me" })
Routes.webhookMessage = route("/webhooks/{}/{}/messages/{}", { nil, nil, "@original" })

function Routes.webhook(id, token)
    if token ~= nil then
        return "/webhooks/" .. segment(id, 2) .. "/" .. segment(token, 2)
    end
    return "/webhooks/" .. segment(id, 2)
end

function Routes.webhookPlatform(id, token, platform)
    return Routes.webhook(id, token) .. "/" .. segment(platform, 2)
end

-- Builders that are other builders under a second name.
local ALIASES = {
    channelMessageOwnReaction = "channelMessageReaction",
    userGuilds = "currentUserGuilds",
    oauth2CurrentApplication = "oauth2Application",
    oauth2Applications = "oauth2Application",
    expirePoll = "pollExpire",
    sendSoundboardSound = "channelSoundboardSound",
    guildEmoji = "emoji",
    channelPermission = "channelPermissions",
    entitlements = "applicationEntitlements",
    guildAuditLog = "auditLog",
    template = "guildTemplate",
    guildVanityURL = "guildVanityUrl",
    channelMessageReactions = "channelMessageAllReactions",
    applicationCurrent = "currentApplication",
    userMe = "currentUser",
}
for alias, target in pairs(ALIASES) do
    Routes[alias] = Routes[target]
end

function Routes.originalInteractionResponse(applicationId, token)
    return Routes.webhookMessage(applicationId, token, "@original")
end

-- "?" + key=value parts joined by "&" for every value that is neither nil nor false (true gives
-- "true"), keys and values percent-encoded; "" when nothing is left. Parts follow the table's
-- traversal order.
function Routes.query(params)
    if type(params) ~= "table" then
        return ""
    end
    local parts = {}
    for key, value in pairs(params) do
        if value ~= nil and value ~= false then
            local text = value == true and "true" or tostring(value)
            parts[#parts + 1] = percent_encode(key) .. "=" .. percent_encode(text)
        end
    end
    if #parts == 0 then
        return ""
    end
    return "?" .. table.concat(parts, "&")
end

-- "?" + the given parts in order ({ { key, value }, ... }), skipping nil and false values.
function Routes.orderedQuery(pairs_list)
    local parts = {}
    for _, pair in ipairs(pairs_list) do
        local key, value = pair[1], pair[2]
        if value ~= nil and value ~= false then
            local text = value == true and "true" or tostring(value)
            parts[#parts + 1] = percent_encode(key) .. "=" .. percent_encode(text)
        end
    end
    if #parts == 0 then
        return ""
    end
    return "?" .. table.concat(parts, "&")
end

---------------------------------------------------------------------------------------------------
-- REST
---------------------------------------------------------------------------------------------------

local REST = {}
REST.__index = REST
REST.__name = "REST"
rest.REST = REST
setmetatable(REST, {
    __call = function(self, ...) return self.new(...) end,
    __tostring = function() return "REST" end,
})

REST.cdn = CDN.new()

function REST.new(client, options)
    options = type(options) == "table" and options or {}
    return setmetatable({
        client = client,
        version = options.version or 10,
        token = options.token,
        cdn = CDN.new(options.cdn),
    }, REST)
end

function REST:setToken(token)
    self.token = token
    if type(self.client) == "table" then
        self.client.token = token
    end
    return self
end

local function is_request_options(value)
    return type(value) == "table" and (type(value.query) == "table" or type(value.reason) == "string"
        or value.body ~= nil or value.auth ~= nil)
end

function REST:request(method, path, bodyOrOptions, callback)
    if self.client == nil then
        error("REST:request requires a bound client", 2)
    end
    local options
    if is_request_options(bodyOrOptions) then
        options = bodyOrOptions
    else
        options = { body = bodyOrOptions }
    end
    if type(options.query) == "table" then
        path = path .. Routes.query(options.query)
    end
    local verb = tostring(method):upper()
    local body = options.body
    if verb == "GET" or verb == "HEAD" then
        local empty = body == nil or (type(body) == "table" and next(body) == nil)
        if type(options.reason) == "string" and type(body) == "table" and not empty then
            body = { _reason = options.reason }
        elseif empty then
            body = ""
        end
    else
        if type(body) ~= "table" then
            body = {}
        end
        if type(options.reason) == "string" then
            body._reason = options.reason
        end
    end
    return self.client:_rest(method, path, body, callback)
end

local function shifted(body, callback)
    if type(body) == "function" and callback == nil then
        return nil, body
    end
    return body, callback
end

function REST:get(path, options, callback)
    options, callback = shifted(options, callback)
    return self:request("GET", path, options or {}, callback)
end

function REST:post(path, body, callback)
    body, callback = shifted(body, callback)
    return self:request("POST", path, body or {}, callback)
end

function REST:put(path, body, callback)
    body, callback = shifted(body, callback)
    return self:request("PUT", path, body or {}, callback)
end

function REST:patch(path, body, callback)
    body, callback = shifted(body, callback)
    return self:request("PATCH", path, body or {}, callback)
end

REST["delete"] = function(self, path, options, callback)
    options, callback = shifted(options, callback)
    return self:request("DELETE", path, options or {}, callback)
end

rest.CDN = CDN

rest.percent_encode = percent_encode
rest.segment = segment

return rest
