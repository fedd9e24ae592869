-- Client: the object a bot creates first. It resolves its options, owns the native client handle,
-- keeps the top-level caches (guilds, channels, users, emojis), logs in, turns every gateway
-- dispatch into cache updates and library events (`_dispatch`), and is the one door to the REST
-- API for structures and managers (`_rest`, `fetch`).
--
-- Invariants
--   * `_dispatch` never raises: a payload that lacks what a handler needs is logged (WARN) and
--     skipped; a listener that raises is logged (ERROR) and the other listeners still run.
--   * Each event wraps fresh structures and puts them into the caches in place of the old ones.
--     A cached user or member whose payload is unchanged is kept as it is (the same values, and
--     no second copy in memory). Updates carry over what hangs off the old object: a guild's
--     managers (roles and emojis refreshed from the payload), a channel's messages, a message's
--     fields missing from an update.
--   * A channel is in its guild's channel cache whenever it is in the client's, and leaves both
--     together; a guild deleted for good takes its channels and emojis out of the client caches.
--   * A `once` listener runs at most once, even when its event is emitted again from inside it.

local util = require("discord.util")
local Collection = require("discord.collection")
local Options = require("discord.client.options")
local partials = require("discord.client.partials")
local base = require("discord.structures.base")
local User = require("discord.user")
local Member = require("discord.member")
local MessageClass = require("discord.message")
local adopterFor = base.adopterFor
local plainAdopterFor = base.plainAdopterFor

local Client = util.class("Client")

-- The environment variable through which the sharding manager gives each child process its key;
-- only such a child reads the shard protocol on stdin.
Client.ShardKeyVariable = "RAVELIN_SHARD_KEY"

local Partials = require("discord.enums").Partials
local traceback = debug.traceback
local xpcall = xpcall

local function runtime()
    local ok, module = pcall(require, "runtime")
    if ok then
        return module
    end
    return nil
end

local function log(level, message)
    local rt = runtime()
    if rt and rt.log then
        rt.log(level, "discord", message)
    else
        io.stderr:write("[" .. level .. "] [discord] " .. message .. "\n")
    end
end
Client._log = log

local function now_ms()
    return os.time() * 1000
end

---------------------------------------------------------------------------------------------------
-- Construction
---------------------------------------------------------------------------------------------------

function Client.new(userOptions)
    local self = setmetatable({}, Client)
    local resolved = Options.resolve(userOptions)
    self.options = resolved
    self.intents = resolved.intents
    resolved.intents = resolved.intentsBitfield
    local limit = Options.cacheLimit(resolved, "MessageManager")
    resolved.messageCacheLimit = limit or 200
    self.partials = resolved.partials
    self._partialSet = resolved.partialSet
    self._listeners = {}
    self._maxListeners = tonumber(resolved.maxListeners) or 100
    self.presence = resolved.presence

    local unlimited = {}
    for _, name in ipairs({ "GuildManager", "ChannelManager", "RoleManager" }) do
        if Options.cacheSettings(resolved, name) ~= nil then
            unlimited[#unlimited + 1] = name
        end
    end
    if #unlimited > 0 then
        log("warn", "makeCache cannot limit " .. table.concat(unlimited, ", ")
            .. "; these caches stay unlimited")
    end

    local native = require("_discord")
    self._handle = native.create_handle()
    self._handle:bind(self)

    self.guilds = require("discord.managers.guild").new(self)
    self.channels = require("discord.managers.channel").new(self)
    self.users = require("discord.managers.user").new(self)
    self.emojis = require("discord.managers.emoji").new(self)
    local REST = require("discord.rest").REST
    self.rest = REST.new(self, resolved.rest)
    self.api = self.rest
    self.sweepers = require("discord.client.sweepers").new(self, resolved.sweepers)
    local ok, voice = pcall(require, "@discord/voice")
    if ok and type(voice) == "table" and type(voice.VoiceManager) == "table" then
        self.voice = voice.VoiceManager.new(self)
    end
    self.pings = Collection.new()
    self.lastPingTimestamps = Collection.new()
    self.ws = require("discord.ws").WebSocketManager.new(self)
    return self
end

---------------------------------------------------------------------------------------------------
-- Listeners
---------------------------------------------------------------------------------------------------

local function add_listener(self, event, fn, once)
    local list = self._listeners[event]
    if list == nil then
        list = {}
        self._listeners[event] = list
    end
    list[#list + 1] = { fn = fn, once = once }
end

function Client:on(event, fn)
    if type(fn) ~= "function" then
        error("Client:on expects a function callback", 2)
    end
    add_listener(self, event, fn, false)
    return self
end

function Client:once(event, fn)
    if type(fn) ~= "function" then
        error("Client:once expects a function callback", 2)
    end
    add_listener(self, event, fn, true)
    return self
end

function Client:off(event, fn)
    local list = self._listeners[event]
    if list == nil then
        return self
    end
    local kept = {}
    for _, entry in ipairs(list) do
        if fn ~= nil and entry.fn ~= fn then
            kept[#kept + 1] = entry
        else
            entry.removed = true
        end
    end
    self._listeners[event] = kept
    return self
end
Client.removeListener = Client.off

function Client:removeAllListeners(event)
    if event == nil then
        for _, list in pairs(self._listeners) do
            for _, entry in ipairs(list) do
                entry.removed = true
            end
        end
        self._listeners = {}
        return self
    end
    return self:off(event)
end

function Client:_emit(event, ...)
    local list = self._listeners[event]
    if list == nil then
        return false
    end
    local count = #list
    local fired_once = false
    for i = 1, count do
        local entry = list[i]
        if not entry.removed then
            if entry.once then
                -- Marked before the call, so an emission from inside the listener skips it.
                entry.removed = true
                fired_once = true
            end
            local ok, err = xpcall(entry.fn, traceback, ...)
            if not ok then
                log("error", tostring(err))
            end
        end
    end
    if fired_once then
        local current = self._listeners[event]
        if current ~= nil then
            local kept = {}
            for _, entry in ipairs(current) do
                if not entry.removed then
                    kept[#kept + 1] = entry
                end
            end
            self._listeners[event] = kept
        end
    end
    return true
end
Client.emit = Client._emit

function Client:listenerCount(event)
    local list = self._listeners[event]
    if list == nil then
        return 0
    end
    local count = 0
    for _, entry in ipairs(list) do
        if not entry.removed then
            count = count + 1
        end
    end
    return count
end

function Client:eventNames()
    local names = {}
    for name in pairs(self._listeners) do
        if self:listenerCount(name) > 0 then
            names[#names + 1] = name
        end
    end
    table.sort(names, function(a, b) return tostring(a) < tostring(b) end)
    return names
end

function Client:setMaxListeners(n)
    self._maxListeners = n
    return self
end

function Client:getMaxListeners()
    return self._maxListeners
end

function Client:allowsPartial(kind)
    return partials.allows(self._partialSet, kind)
end

-- Emits unless the structure is partial and its partial kind is not enabled.
function Client:_emitMaybePartial(kind, structure, event, ...)
    if partials.is_partial(structure) and not self:allowsPartial(kind) then
        return false
    end
    return self:_emit(event, structure, ...)
end

---------------------------------------------------------------------------------------------------
-- Session
---------------------------------------------------------------------------------------------------

local function first_integer(value)
    if type(value) == "number" then
        return math.tointeger(value) or math.floor(value)
    end
    if type(value) == "string" then
        local digits = value:match("^%s*(%d+)")
        return digits and math.tointeger(tonumber(digits)) or nil
    end
    return nil
end

-- The shard id and count: options.shards (a number, or the first of a list; "auto" counts as
-- absent), else RAVELIN_SHARD_ID, else SHARDS; the count from options.shardCount, else
-- RAVELIN_SHARD_COUNT, else SHARD_COUNT. An id without a count (or a count below 1) counts 1.
function Client.resolveShard(options)
    options = type(options) == "table" and options or {}
    local shards = options.shards
    if type(shards) == "table" then
        shards = shards[1]
    end
    if shards == "auto" then
        shards = nil
    end
    local id = first_integer(shards)
    if id == nil then
        id = first_integer(os.getenv("RAVELIN_SHARD_ID"))
    end
    if id == nil then
        id = first_integer(os.getenv("SHARDS"))
    end
    local count = first_integer(options.shardCount)
    if count == nil then
        count = first_integer(os.getenv("RAVELIN_SHARD_COUNT"))
    end
    if count == nil then
        count = first_integer(os.getenv("SHARD_COUNT"))
    end
    if id ~= nil and (count == nil or count < 1) then
        count = 1
    end
    return id, count
end

-- A client with a shard id attaches a shard utility, which announces "ready" to a sharding
-- manager. It reads the manager's lines on standard input only in a child the manager started
-- (the manager puts the child's key into RAVELIN_SHARD_KEY); an id alone never enables that.
function Client:_startShardUtility(id, count)
    local supplied = self.options.shard
    if type(supplied) == "table" and type(supplied.listen) == "function" then
        self.shard = supplied
        supplied:listen()
        return
    end
    local ok, sharding = pcall(require, "discord.sharding")
    if not ok or type(sharding) ~= "table" or type(sharding.ShardClientUtil) ~= "table" then
        return
    end
    self.shard = sharding.ShardClientUtil.new(self, id, count)
    self.shard:listen()
end

function Client:login(token)
    if token == nil then
        token = os.getenv("DISCORD_TOKEN")
    end
    if type(token) ~= "string" or #token < 20 then
        local errors = require("discord.errors")
        error(errors.AuthenticationError.new("Invalid bot token", { path = "Client:login" }), 2)
    end
    self.token = token
    self.rest.token = token
    local id, count = Client.resolveShard(self.options)
    self.shardId, self.shardCount = id, count
    if id ~= nil and count ~= nil and count > 0 then
        self:_startShardUtility(id, count)
    end
    self._handle:login(token, self.intents, id or -1, count or 0)
    if self.presence ~= nil then
        local encoded = Client.encodePresence(self.presence)
        self.presence = encoded
        self._handle:presence(encoded)
    end
    self.sweepers:start()
    -- A logged-in bot keeps long-lived state (the library, its caches) and makes short-lived
    -- tables for every event: the generational collector leaves old objects alone between its
    -- major collections, where the incremental one walks them all in every cycle. A script that
    -- prefers the incremental collector calls collectgarbage("incremental") after login.
    collectgarbage("generational")
    return self
end

function Client:logout()
    self._handle:logout()
    return self
end

function Client:destroy()
    local voice = self.voice
    if voice ~= nil and type(voice.disconnectAll) == "function" then
        voice:disconnectAll()
    end
    self.sweepers:stop()
    return self:logout()
end

-- Called by the native handle when Discord ended the session for good (a refused token, intents
-- or shard): nothing more will arrive, so the client stops its sweepers, whose intervals would
-- otherwise keep the program running. The failure (its error block) was emitted as "error"; a
-- client without an "error" listener writes it to standard error so that it is never silent.
function Client:_sessionEnded(errorText)
    self.sweepers:stop()
    if type(errorText) == "string" and errorText ~= "" and self:listenerCount("error") == 0 then
        io.stderr:write(errorText, errorText:sub(-1) == "\n" and "" or "\n")
        io.stderr:flush()
    end
    return self
end

function Client:invalidate()
    self:_emit("invalidated")
    return self:destroy()
end

-- The gateway presence from { status, activity, activities, name, type, url, state, since, afk }.
function Client.encodePresence(presence)
    presence = type(presence) == "table" and presence or {}
    local activities
    if presence.activity ~= nil then
        activities = { presence.activity }
    elseif presence.activities ~= nil then
        activities = presence.activities
    elseif presence.name ~= nil then
        activities = { {
            name = presence.name,
            type = presence.type or 0,
            url = presence.url,
            state = presence.state,
        } }
    end
    return {
        since = presence.since or 0,
        activities = util.array_of(activities),
        status = presence.status or "online",
        afk = presence.afk == true,
    }
end

function Client:setPresence(presence)
    local encoded = Client.encodePresence(presence)
    self.presence = encoded
    self._handle:presence(encoded)
    return self
end

function Client:isReady()
    return self._handle:ready()
end

function Client:_recordPing(shardId, latency, timestamp)
    shardId = shardId or 0
    latency = latency or 0
    timestamp = timestamp or now_ms()
    self.pings:set(shardId, latency)
    self.lastPingTimestamps:set(shardId, timestamp)
    self.ws.ping = latency
    local shard = self.ws:shard(shardId)
    if shard ~= nil then
        shard.ping = latency
        shard.lastPingTimestamp = timestamp
    end
    return self
end

function Client:ping()
    local shardId = self.shardId or 0
    local latency = self._handle:ping()
    if type(latency) == "number" and latency >= 0 then
        self.pings:set(shardId, latency)
        self.ws.ping = latency
        local shard = self.ws:shard(shardId)
        if shard ~= nil then
            shard.ping = latency
            shard.lastPingTimestamp = self.lastPingTimestamps:get(shardId) or shard.lastPingTimestamp
        end
    end
    local last = self._handle:lastPingTimestamp()
    if type(last) == "number" and last > 0 then
        self.lastPingTimestamps:set(shardId, last)
    end
    local total, count = 0, 0
    for _, value in pairs(self.pings) do
        total = total + value
        count = count + 1
    end
    if count == 0 then
        return self.ws.ping
    end
    return total / count
end

function Client:uptime()
    if self.readyTimestamp == nil then
        return nil
    end
    return now_ms() - self.readyTimestamp
end

function Client:toJSON()
    return {
        readyTimestamp = self.readyTimestamp,
        user = self.user and self.user.id,
        application = self.application and self.application.id,
        guilds = self.guilds:size(),
        channels = self.channels:size(),
        users = self.users:size(),
    }
end

function Client:setTimeout(fn, ms)
    return runtime().setTimeout(fn, ms)
end

function Client:setInterval(fn, ms)
    return runtime().setInterval(fn, ms)
end

function Client:clearTimer(id)
    return runtime().clearTimer(id)
end

---------------------------------------------------------------------------------------------------
-- REST doors
---------------------------------------------------------------------------------------------------

local function normalised_body(method, body)
    local verb = tostring(method):upper()
    if verb == "GET" or verb == "HEAD" then
        if body == nil or (type(body) == "table" and next(body) == nil) then
            return ""
        end
        return body
    end
    if body == nil then
        return {}
    end
    return body
end

function Client:_rest(method, path, body, callback)
    self._handle:rest(method, path, normalised_body(method, body), callback)
    return self
end
Client.request = Client._rest

-- The decoded reply of a native REST result: (err, json, response).
function Client.decodeReply(err, response)
    local json = type(response) == "table" and response.json or nil
    if (json == nil or (type(json) == "table" and next(json) == nil)) and type(response) == "table"
        and type(response.body) == "string" and response.body ~= "" then
        local ok, decoded = pcall(require("json").decode, response.body)
        if ok then
            json = decoded
        elseif json == nil and err == nil then
            err = (type(decoded) == "string" and decoded ~= "") and decoded
                or "Invalid JSON in Discord response"
        end
    end
    return err, json, response
end

function Client:fetch(method, path, body, callback)
    if body == nil then
        body = {}
    end
    if callback == nil then
        return self:_rest(method, path, body)
    end
    return self:_rest(method, path, body, function(err, response)
        callback(Client.decodeReply(err, response))
    end)
end

---------------------------------------------------------------------------------------------------
-- Fetch helpers
---------------------------------------------------------------------------------------------------

local function Routes()
    return require("discord.rest").Routes
end

local function wrapped(self, wrap, callback)
    return util.with_wrapped(self, wrap, callback) or function() end
end

function Client:fetchUser(id, callback)
    self.users:fetch(id, callback)
    return self
end

function Client:fetchChannel(id, callback)
    self.channels:fetch(id, callback)
    return self
end

function Client:fetchGuild(id, callback)
    self.guilds:fetch(id, callback)
    return self
end

function Client:fetchWebhook(id, token, callback)
    if type(token) == "function" then
        token, callback = nil, token
    end
    return self:fetch("GET", Routes().webhook(id, token), nil, callback or function() end)
end

function Client:deleteWebhook(id)
    return self:_rest("DELETE", Routes().webhook(id), {})
end

function Client:fetchInvite(code, options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local event = options.guildScheduledEvent or options.guildScheduledEventId
    if type(event) == "table" then
        event = event.id
    end
    local parts = {}
    if options.withCounts ~= false then
        parts[#parts + 1] = "with_counts=true"
    end
    if options.withExpiration ~= false then
        parts[#parts + 1] = "with_expiration=true"
    end
    if event ~= nil then
        parts[#parts + 1] = "guild_scheduled_event_id=" .. Routes().encode(event)
    end
    local path = Routes().invite(code)
    if #parts > 0 then
        path = path .. "?" .. table.concat(parts, "&")
    end
    local Invite = require("discord.structures.invite")
    return self:fetch("GET", path, nil, wrapped(self, Invite.wrap, callback))
end

local function other(name)
    return require("discord.structures.other")[name]
end

function Client:fetchGuildPreview(guildId, callback)
    return self:fetch("GET", Routes().guildPreview(guildId), nil,
        wrapped(self, other("GuildPreview").wrap, callback))
end

function Client:fetchGuildTemplate(code, callback)
    return self:fetch("GET", Routes().guildTemplate(code), nil,
        wrapped(self, other("GuildTemplate").wrap, callback))
end

function Client:fetchGuildWidget(guildId, callback)
    return self:fetch("GET", Routes().guildWidget(guildId), nil,
        wrapped(self, other("Widget").wrap, callback))
end

function Client:fetchSticker(id, callback)
    local Sticker = require("discord.structures.sticker")
    return self:fetch("GET", Routes().sticker(id), nil, wrapped(self, Sticker.wrap, callback))
end

function Client:fetchStickerPacks(callback)
    return self:fetch("GET", Routes().stickerPacks(), nil, function(err, data, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        local list = type(data) == "table" and (data.sticker_packs or data) or {}
        local packs = {}
        for _, item in ipairs(list) do
            packs[#packs + 1] = other("StickerPack").wrap(self, item)
        end
        callback(nil, packs, response)
    end)
end
Client.fetchPremiumStickerPacks = Client.fetchStickerPacks

function Client:fetchSKUs(callback)
    local application = self.application
    if application ~= nil and application.skus ~= nil then
        application.skus:fetch(nil, callback)
        return self
    end
    local appId = application and application.id
    if appId == nil then
        error("Client:fetchSKUs requires a ready application id", 2)
    end
    return self:fetch("GET", Routes().skus(appId), nil, callback or function() end)
end

function Client:fetchVoiceRegions(callback)
    return self:fetch("GET", Routes().voiceRegions(), nil, callback or function() end)
end

function Client:fetchDefaultSoundboardSounds(callback)
    return self:fetch("GET", Routes().soundboardDefaultSounds(), nil, callback or function() end)
end

Client.WebBase = "https://discord.com"

function Client:generateInvite(options)
    options = type(options) == "table" and options or {}
    local clientId = options.clientId or (self.application and self.application.id)
    if clientId == nil then
        error("Client:generateInvite requires a ready application id or options.clientId", 2)
    end
    local permissions = options.permissions or 0
    if type(permissions) == "table" and permissions.bitfield ~= nil then
        permissions = permissions.bitfield
    end
    local scopes = options.scopes or { "bot", "applications.commands" }
    return Client.WebBase .. "/oauth2/authorize?client_id=" .. tostring(clientId)
        .. "&permissions=" .. tostring(permissions) .. "&scope=" .. table.concat(scopes, "%20")
end

function Client:registerCommands(commands, guildId)
    if guildId ~= nil then
        local guild = self.guilds:get(guildId)
        if guild ~= nil then
            return guild.commands:set(commands)
        end
    end
    local application = self.application
    if guildId == nil and application ~= nil and application.commands ~= nil then
        return application.commands:set(commands)
    end
    local appId = application and application.id
    if appId == nil then
        error("Client:registerCommands requires a ready application id", 2)
    end
    local body = util.array()
    for _, command in ipairs(type(commands) == "table" and commands or {}) do
        body[#body + 1] = util.encode_one(command)
    end
    local path
    if guildId ~= nil then
        path = Routes().applicationGuildCommands(appId, guildId)
    else
        path = Routes().applicationCommands(appId)
    end
    self:_rest("PUT", path, body)
    return self
end

---------------------------------------------------------------------------------------------------
-- Cache helpers of the gateway path
---------------------------------------------------------------------------------------------------

-- The cached user for a user payload: the cached object when its payload is unchanged, else a new
-- User (made from the payload table itself when `adopt`) put into the cache.
function Client:_cacheUser(data, adopt)
    if getmetatable(data) ~= nil then
        if base.isInstance(data) then
            return self.users:_add(data)
        end
        return nil
    end
    if type(data) ~= "table" then
        return nil
    end
    local id = data.id
    local users = self.users
    local me = rawget(self, "user")
    if me ~= nil and id ~= nil and tostring(id) == rawget(me, "id") then
        -- The bot's own user stays the ClientUser (USER_UPDATE refreshes it).
        return me
    end
    local user
    if adopt then
        -- A payload nobody else holds becomes the cached user itself.
        user = base.adopt(User, self, data)
    else
        -- A copy is kept only when the cached user's payload differs (a user seen in several
        -- guilds is stored once).
        local cached = id ~= nil and users:get(id) or nil
        if cached ~= nil and base.sameAs(cached, data) then
            return cached
        end
        user = User.wrap(self, data)
    end
    if id ~= nil then
        users:_add(user)
    end
    return user
end

-- The cached member for a member payload of a guild (its `user` already a User), reused when
-- unchanged, else wrapped and cached.
function Client:_cacheMember(guild, data, adopt)
    if type(data) ~= "table" then
        return nil
    end
    if data.guild_id == nil then
        data.guild_id = guild.id
    end
    local members = guild.members
    local user = data.user
    local id = type(user) == "table" and user.id or data.user_id
    local cached = id ~= nil and members:get(id) or nil
    local member
    if adopt then
        member = base.adopt(Member, self, data)
    else
        if cached ~= nil and base.sameAs(cached, data) then
            return cached
        end
        member = Member.wrap(self, data)
    end
    if cached ~= nil then
        -- A presence set by PRESENCE_UPDATE hangs off the member.
        local presence = rawget(cached, "presence")
        if presence ~= nil and rawget(member, "presence") == nil then
            rawset(member, "presence", presence)
        end
    end
    if id ~= nil then
        members:_add(member)
    end
    return member
end

function Client:_addChannel(data, adopt)
    local Channel = require("discord.channel")
    local channel = data
    if not base.isInstance(data) then
        channel = adopt and Channel.adopt(self, data) or Channel.wrap(self, data)
    end
    return self.channels:_addEverywhere(channel)
end

function Client:_removeChannel(id)
    return self.channels:_removeEverywhere(id)
end

-- Removes a guild's channels and emojis from the client's caches.
function Client:_forgetGuildContents(guild)
    local channels = rawget(guild, "channels")
    if channels ~= nil then
        for key in pairs(channels.cache:toJSON()) do
            self.channels:_remove(key)
        end
    end
    local gid = tostring(guild.id)
    local stale = {}
    for key, channel in pairs(self.channels.cache) do
        if channel.guildId ~= nil and tostring(channel.guildId) == gid then
            stale[#stale + 1] = key
        end
    end
    for _, key in ipairs(stale) do
        self.channels:_remove(key)
    end
    local emojis = rawget(guild, "emojis")
    if emojis ~= nil then
        for key in pairs(emojis.cache:toJSON()) do
            self.emojis:_remove(key)
        end
    end
end

-- Wraps a full guild object (GUILD_CREATE) and caches it with everything it carries.
function Client:_hydrateGuild(data)
    local Guild = require("discord.guild")
    local lists = {}
    for _, key in ipairs(Guild.ListKeys) do
        lists[key] = data[key]
        data[key] = nil
    end
    local old = self.guilds:get(data.id)
    if old ~= nil then
        self:_forgetGuildContents(old)
    end
    local guild = base.adopt(Guild, self, data)
    self.guilds:_add(guild)
    local gid = guild.id

    local function each(key, fn)
        local list = lists[key]
        if type(list) ~= "table" then
            return
        end
        for _, item in ipairs(list) do
            if type(item) == "table" then
                if item.guild_id == nil then
                    item.guild_id = gid
                end
                fn(item)
            end
        end
    end

    each("channels", function(item) self:_addChannel(item, true) end)
    each("threads", function(item) self:_addChannel(item, true) end)
    each("roles", function(item) guild.roles:_add(item) end)
    each("emojis", function(item)
        local emoji = guild.emojis:_add(item)
        if emoji ~= nil then
            self.emojis:_add(emoji)
        end
    end)
    each("stickers", function(item) guild.stickers:_add(item) end)
    each("members", function(item)
        if type(item.user) == "table" then
            item.user = self:_cacheUser(item.user)
        end
        self:_cacheMember(guild, item)
    end)
    each("presences", function(item)
        local presence = guild.presences:_add(item)
        local member = presence and guild.members:get(presence.userId)
        if member ~= nil then
            rawset(member, "presence", presence)
        end
    end)
    each("voice_states", function(item) guild.voiceStates:_add(item) end)
    each("guild_scheduled_events", function(item) guild.scheduledEvents:_add(item) end)
    each("stage_instances", function(item) guild.stageInstances:_add(item) end)
    each("soundboard_sounds", function(item) guild.soundboardSounds:_add(item) end)
    return guild
end

-- The channel of a channel-scoped payload, when cached.
local function cached_channel(self, id)
    if id == nil then
        return nil
    end
    return self.channels:get(id)
end

-- The cached message of a channel, or nil.
local function cached_message(self, channelId, messageId)
    local channel = cached_channel(self, channelId)
    local messages = channel and rawget(channel, "messages")
    return messages and messages:get(messageId) or nil
end

---------------------------------------------------------------------------------------------------
-- Dispatch
---------------------------------------------------------------------------------------------------

local handlers = {}
Client.DispatchHandlers = handlers

local function Message()
    return MessageClass
end

function handlers.ready(self, data)
    local ClientUser = require("discord.structures.clientuser")
    local ClientApplication = require("discord.structures.application")
    self.user = ClientUser.wrap(self, data.user)
    self._userId = nil
    if self.user ~= nil then
        self.users:_add(self.user)
        local id = self.user.id
        self._userId = id ~= nil and tostring(id) or nil
    end
    self.application = ClientApplication.wrap(self, data.application)
    self.readyTimestamp = now_ms()
    self.readyAt = self.readyTimestamp
    for _, guild in pairs(self.guilds.cache:toJSON()) do
        self:_forgetGuildContents(guild)
    end
    self.guilds:clear()
    for _, entry in ipairs(type(data.guilds) == "table" and data.guilds or {}) do
        if type(entry) == "table" and entry.id ~= nil then
            self.guilds:_add(entry)
        end
    end
    local shard = self.ws:shard(self.shardId or 0) or self.ws:shard()
    if shard ~= nil then
        shard:markReady()
    end
    self:_emit("ready", self)
    self:_emit("clientReady", self)
end

function handlers.invalidated(self)
    self:_emit("invalidated")
end

function handlers.resumed(self, data)
    self:_emit("resumed", data)
end

-- Stores an entry in a limited manager's cache.
local store = require("discord.managers.base")._store
-- The metatable of a value, protected or not (payload tables never protect theirs): the debug
-- library's form skips the lookup of a __metatable field.
local metatable_of = debug ~= nil and debug.getmetatable or getmetatable

-- The hottest path of a bot: kept to plain table operations where it can (manager calls only for
-- limited caches). Ids are made strings with `.. ""` (a string stays the same string); a string id
-- finds its guild and channel without that.
function handlers.messageCreate(self, data)
    local author = data.author
    local authorId
    if author ~= nil then
        authorId = author.id
        if authorId ~= nil and authorId == self._userId then
            -- The bot's own user stays the ClientUser (USER_UPDATE refreshes it).
            author = self.user
        else
            if metatable_of(author) == nil then
                -- A table: anything else without a metatable failed at `author.id` above.
                author = (User.__plainAdopter or plainAdopterFor(User))(self, author)
            else
                author = (User.__adopter or adopterFor(User))(self, author)
            end
            if author ~= nil and authorId ~= nil then
                authorId = authorId .. ""
                local users = self.users
                if users.maxSize == nil then
                    local cache = users.cache
                    local map = cache._map
                    if map[authorId] == nil then
                        cache._size = cache._size + 1
                    end
                    map[authorId] = author
                else
                    store(users, authorId, author)
                end
            end
        end
        data.author = author
    end
    local member = data.member
    if member ~= nil and metatable_of(member) == nil and type(member) == "table" then
        local guildId = data.guild_id
        -- Whether the member's user is a structure (or absent) already.
        local prepared = false
        if member.user == nil then
            member.user = author
            prepared = true
        end
        if member.guild_id == nil then
            member.guild_id = guildId
        end
        -- The plain adopter keeps the table: data.member is the structure now.
        member = (Member.__plainAdopter or plainAdopterFor(Member))(self, member, prepared)
        if guildId ~= nil and authorId ~= nil then
            local guilds = self.guilds.cache._map
            local guild = guilds[guildId] or guilds[guildId .. ""]
            if guild ~= nil then
                local members = guild.members
                local cache = members.cache
                local map = cache._map
                local previous = map[authorId]
                if previous ~= nil then
                    -- A presence set by PRESENCE_UPDATE hangs off the member.
                    local presence = rawget(previous, "presence")
                    if presence ~= nil and rawget(guild, "presences") ~= nil then
                        rawset(member, "presence", presence)
                    end
                end
                if members.maxSize == nil then
                    if previous == nil then
                        cache._size = cache._size + 1
                    end
                    map[authorId] = member
                else
                    store(members, authorId, member)
                end
            end
        end
    end
    -- `true`: the author and member are structures already.
    local message = (MessageClass.__plainAdopter or plainAdopterFor(MessageClass))(self, data, true)
    local channel = message.channel
    local id = message.id
    if channel ~= nil and id ~= nil then
        channel.messages:_store(id .. "", message)
    end
    self:_emit("messageCreate", message)
end

function handlers.messageUpdate(self, data)
    local channel = cached_channel(self, data.channel_id)
    local messages = channel and rawget(channel, "messages")
    local cached = messages and messages:get(data.id)
    local message
    if cached ~= nil then
        local merged = cached.raw
        for key, value in pairs(data) do
            merged[key] = value
        end
        message = base.adopt(Message(), self, merged)
        messages:_add(message)
    else
        message = base.adopt(Message(), self, data)
    end
    self:_emitMaybePartial(Partials.Message, message, "messageUpdate")
end

function handlers.messageDelete(self, data)
    local channel = cached_channel(self, data.channel_id)
    local messages = channel and rawget(channel, "messages")
    local message = messages and messages:get(data.id)
    if message ~= nil then
        messages:_remove(data.id)
    else
        message = base.adopt(Message(), self, data)
    end
    self:_emitMaybePartial(Partials.Message, message, "messageDelete")
end

function handlers.messageDeleteBulk(self, data)
    local channel = cached_channel(self, data.channel_id)
    local messages = channel and rawget(channel, "messages")
    local deleted = Collection.new()
    for _, id in ipairs(type(data.ids) == "table" and data.ids or {}) do
        local key = tostring(id)
        local message = messages and messages:get(key)
        if message ~= nil then
            messages:_remove(key)
        else
            message = { id = key, channel_id = data.channel_id, guild_id = data.guild_id }
        end
        deleted:set(key, message)
    end
    self:_emit("messageDeleteBulk", deleted, channel)
end

function handlers.guildCreate(self, data)
    if data.id == nil then
        return
    end
    local cached = self.guilds:get(data.id)
    local wasUnavailable = cached ~= nil and rawget(cached, "unavailable") == true
    local guild = self:_hydrateGuild(data)
    if rawget(guild, "unavailable") == true then
        return
    end
    if wasUnavailable then
        self:_emit("guildAvailable", guild)
    elseif cached == nil and self.readyTimestamp ~= nil then
        self:_emit("guildCreate", guild)
    end
end

function handlers.guildUpdate(self, data)
    if data.id == nil then
        return
    end
    local Guild = require("discord.guild")
    local old = self.guilds:get(data.id)
    local roles, emojis = data.roles, data.emojis
    data.roles, data.emojis = nil, nil
    if old ~= nil then
        -- Members of the full guild object that an update leaves out (member count, join time).
        for key, value in pairs(old.raw) do
            if data[key] == nil then
                data[key] = value
            end
        end
    end
    local guild = base.adopt(Guild, self, data)
    if old ~= nil then
        for _, name in ipairs(Guild.ManagerNames) do
            local keep = true
            if (name == "roles" and type(roles) == "table")
                or (name == "emojis" and type(emojis) == "table") then
                keep = false
            end
            local manager = rawget(old, name)
            if keep and manager ~= nil then
                manager.guild = guild
                rawset(guild, name, manager)
            end
        end
    end
    self.guilds:_add(guild)
    if type(roles) == "table" then
        for _, role in ipairs(roles) do
            guild.roles:_add(role)
        end
    end
    if type(emojis) == "table" then
        local oldEmojis = old and rawget(old, "emojis")
        if oldEmojis ~= nil then
            for key in pairs(oldEmojis.cache:toJSON()) do
                self.emojis:_remove(key)
            end
        end
        for _, item in ipairs(emojis) do
            local emoji = guild.emojis:_add(item)
            if emoji ~= nil then
                self.emojis:_add(emoji)
            end
        end
    end
    self:_emit("guildUpdate", guild)
end

function handlers.guildDelete(self, data)
    local Guild = require("discord.guild")
    local cached = data.id ~= nil and self.guilds:get(data.id) or nil
    if data.unavailable then
        if cached ~= nil then
            rawset(cached, "unavailable", true)
        else
            cached = Guild.wrap(self, data)
        end
        self:_emit("guildUnavailable", cached)
        return
    end
    if cached ~= nil then
        self:_forgetGuildContents(cached)
        self.guilds:_remove(data.id)
    else
        cached = Guild.wrap(self, data)
    end
    self:_emit("guildDelete", cached)
end

-- Managers of a channel that outlive an update of it.
local CHANNEL_KEPT = { "messages", "members", "invites", "threads", "children" }

local function channel_update(self, data, event)
    local old = data.id ~= nil and self.channels:get(data.id) or nil
    local Channel = require("discord.channel")
    local channel = Channel.adopt(self, data)
    if old ~= nil then
        for _, name in ipairs(CHANNEL_KEPT) do
            local manager = rawget(old, name)
            if manager ~= nil then
                if manager.channel == old then
                    manager.channel = channel
                end
                if manager.thread == old then
                    manager.thread = channel
                end
                rawset(channel, name, manager)
            end
        end
    end
    self:_addChannel(channel)
    self:_emit(event, channel)
end

function handlers.channelCreate(self, data)
    self:_addChannel(data, true)
    self:_emit("channelCreate", self.channels:get(data.id) or data)
end

function handlers.channelUpdate(self, data)
    channel_update(self, data, "channelUpdate")
end

local function channel_delete(self, data, event)
    local channel = self:_removeChannel(data.id)
    if channel == nil then
        channel = require("discord.channel").adopt(self, data)
    end
    self:_emit(event, channel)
end

function handlers.channelDelete(self, data)
    channel_delete(self, data, "channelDelete")
end

function handlers.channelPinsUpdate(self, data)
    self:_emit("channelPinsUpdate", cached_channel(self, data.channel_id) or data.channel_id,
        data.last_pin_timestamp)
end

function handlers.threadCreate(self, data)
    self:_addChannel(data, true)
    self:_emit("threadCreate", self.channels:get(data.id) or data)
end

function handlers.threadUpdate(self, data)
    channel_update(self, data, "threadUpdate")
end

function handlers.threadDelete(self, data)
    channel_delete(self, data, "threadDelete")
end

function handlers.threadListSync(self, data)
    local guild = data.guild_id and self.guilds:get(data.guild_id)
    local threads = Collection.new()
    for _, item in ipairs(type(data.threads) == "table" and data.threads or {}) do
        if type(item) == "table" then
            item.guild_id = item.guild_id or data.guild_id
            local thread = self:_addChannel(item, true)
            if thread ~= nil then
                threads:set(tostring(thread.id), thread)
            end
        end
    end
    self:_emit("threadListSync", threads, guild)
end

function handlers.threadMemberUpdate(self, data)
    local thread = cached_channel(self, data.id) or cached_channel(self, data.thread_id)
    local ThreadMember = require("discord.structures.thread_member")
    local member
    if thread ~= nil and thread.members ~= nil then
        member = thread.members:_add(data)
    else
        member = ThreadMember.wrap(self, data, thread)
    end
    self:_emit("threadMemberUpdate", member, thread)
end

function handlers.threadMembersUpdate(self, data)
    local thread = cached_channel(self, data.id)
    local manager = thread and thread.members
    local ThreadMember = require("discord.structures.thread_member")
    local added, removed = Collection.new(), Collection.new()
    for _, item in ipairs(type(data.added_members) == "table" and data.added_members or {}) do
        if type(item) == "table" then
            local member = manager and manager:_add(item) or ThreadMember.wrap(self, item, thread)
            if member.userId ~= nil then
                added:set(tostring(member.userId), member)
            end
        end
    end
    for _, id in ipairs(type(data.removed_member_ids) == "table" and data.removed_member_ids or {}) do
        local key = tostring(id)
        local member = manager and manager:get(key)
        if manager ~= nil then
            manager:_remove(key)
        end
        removed:set(key, member or ThreadMember.wrap(self, { user_id = key, id = data.id }, thread))
    end
    self:_emit("threadMembersUpdate", added, removed, thread)
end

function handlers.interactionCreate(self, data)
    local interaction = require("discord.interaction").adopt(self, data)
    self:_emit("interactionCreate", interaction)
end

local function guild_of(self, data)
    local id = data.guild_id
    return id ~= nil and self.guilds:get(id) or nil
end

function handlers.guildMemberAdd(self, data)
    local guild = guild_of(self, data)
    local member
    if type(data.user) == "table" then
        data.user = self:_cacheUser(data.user, true)
    end
    if guild ~= nil then
        member = self:_cacheMember(guild, data, true)
    else
        member = base.adopt(require("discord.member"), self, data)
    end
    self:_emit("guildMemberAdd", member)
end

local function member_update(self, data, event)
    local guild = guild_of(self, data)
    if type(data.user) == "table" then
        data.user = self:_cacheUser(data.user, true)
    end
    local member
    if guild ~= nil then
        member = self:_cacheMember(guild, data, true)
    else
        member = base.adopt(require("discord.member"), self, data)
    end
    self:_emit(event, member)
end

function handlers.guildMemberUpdate(self, data)
    member_update(self, data, "guildMemberUpdate")
end

function handlers.guildMemberAvailable(self, data)
    member_update(self, data, "guildMemberAvailable")
end

function handlers.guildMemberRemove(self, data)
    local guild = guild_of(self, data)
    local user = type(data.user) == "table" and data.user or {}
    local member = guild and guild.members:get(user.id)
    if member ~= nil then
        guild.members:_remove(user.id)
    else
        member = base.adopt(require("discord.member"), self, data)
    end
    self:_emitMaybePartial(Partials.GuildMember, member, "guildMemberRemove")
end

function handlers.guildMembersChunk(self, data)
    local guild = guild_of(self, data)
    local members = Collection.new()
    for _, item in ipairs(type(data.members) == "table" and data.members or {}) do
        if type(item) == "table" then
            item.guild_id = data.guild_id
            if type(item.user) == "table" then
                item.user = self:_cacheUser(item.user, true)
            end
            local member = guild and self:_cacheMember(guild, item, true)
                or base.adopt(require("discord.member"), self, item)
            if member.id ~= nil then
                members:set(tostring(member.id), member)
            end
        end
    end
    self:_emit("guildMembersChunk", members, guild, {
        index = data.chunk_index,
        count = data.chunk_count,
        notFound = data.not_found,
        nonce = data.nonce,
    })
end

local function ban_event(self, data, event)
    local guild = guild_of(self, data)
    local GuildBan = require("discord.structures.ban")
    local ban = GuildBan.wrap(self, { user = data.user, reason = data.reason,
        guild_id = data.guild_id }, guild)
    if guild ~= nil then
        if event == "guildBanAdd" then
            guild.bans:_add(ban)
        else
            guild.bans:_remove(ban)
        end
    end
    self:_emit(event, ban)
end

function handlers.guildBanAdd(self, data)
    ban_event(self, data, "guildBanAdd")
end

function handlers.guildBanRemove(self, data)
    ban_event(self, data, "guildBanRemove")
end

local function role_upsert(self, data, event)
    local role = type(data.role) == "table" and data.role or data
    if role.guild_id == nil then
        role.guild_id = data.guild_id
    end
    local guild = guild_of(self, data)
    local wrapped
    if guild ~= nil then
        wrapped = guild.roles:_add(role)
    else
        wrapped = base.adopt(require("discord.role"), self, role)
    end
    self:_emit(event, wrapped)
end

function handlers.guildRoleCreate(self, data)
    role_upsert(self, data, "roleCreate")
end

function handlers.guildRoleUpdate(self, data)
    role_upsert(self, data, "roleUpdate")
end

function handlers.guildRoleDelete(self, data)
    local id = data.role_id or data.id
    local guild = guild_of(self, data)
    local role = guild and guild.roles:get(id)
    if role ~= nil then
        guild.roles:_remove(id)
    else
        role = require("discord.role").wrap(self, { id = id, guild_id = data.guild_id })
    end
    self:_emit("roleDelete", role)
end

function handlers.presenceUpdate(self, data)
    local guild = guild_of(self, data)
    local presence
    if guild ~= nil then
        presence = guild.presences:_add(data)
        local member = presence and guild.members:get(presence.userId)
        if member ~= nil then
            rawset(member, "presence", presence)
        end
    else
        presence = base.adopt(require("discord.structures.presence").Presence, self, data)
    end
    self:_emit("presenceUpdate", presence)
end

function handlers.voiceStateUpdate(self, data)
    local guild = guild_of(self, data)
    local VoiceState = require("discord.structures.voicestate")
    local state
    if guild ~= nil then
        if data.channel_id ~= nil then
            state = guild.voiceStates:_add(data)
        else
            state = base.adopt(VoiceState, self, data)
            guild.voiceStates:_remove(data.user_id)
        end
    else
        state = base.adopt(VoiceState, self, data)
    end
    local voice = self.voice
    if voice ~= nil and type(voice._onVoiceStateUpdate) == "function" then
        voice:_onVoiceStateUpdate(state)
    end
    self:_emit("voiceStateUpdate", state)
end

function handlers.voiceServerUpdate(self, data)
    local voice = self.voice
    if voice ~= nil and type(voice._onVoiceServerUpdate) == "function" then
        voice:_onVoiceServerUpdate(data)
    end
    self:_emit("voiceServerUpdate", {
        token = data.token,
        endpoint = data.endpoint,
        guildId = data.guild_id,
        guild_id = data.guild_id,
    })
end

-- The message a reaction event is about: the cached one, else one wrapped from data.message, else
-- a stub { id, channel_id, guild_id }.
local function reaction_message(self, data)
    local message = cached_message(self, data.channel_id, data.message_id)
    if message ~= nil then
        return message, true
    end
    local payload = type(data.message) == "table" and data.message
        or { id = data.message_id, channel_id = data.channel_id, guild_id = data.guild_id }
    return base.adopt(Message(), self, payload), false
end

local function reaction_user(self, data)
    local member = data.member
    local payload = type(member) == "table" and type(member.user) == "table" and member.user or nil
    if payload == nil and type(data.user) == "table" then
        payload = data.user
    end
    if payload ~= nil then
        return self:_cacheUser(payload, true), true
    end
    local cached = data.user_id ~= nil and self.users:get(data.user_id) or nil
    if cached ~= nil then
        return cached, true
    end
    if data.user_id ~= nil then
        return require("discord.user").wrap(self, { id = data.user_id }), false
    end
    return nil, false
end

-- A copy of a reaction with another count (and `me`), keeping its users.
local function recounted(self, message, reaction, emoji, delta, isMe)
    local MessageReaction = require("discord.structures.reaction")
    local payload
    if reaction ~= nil then
        payload = reaction.raw
    else
        payload = { emoji = emoji, count = 0, me = false }
    end
    payload.count = math.max(0, (tonumber(payload.count) or 0) + delta)
    if isMe then
        payload.me = delta > 0
    end
    local updated = MessageReaction.wrap(self, payload, message)
    if reaction ~= nil then
        local users = rawget(reaction, "users")
        if users ~= nil then
            users.reaction = updated
            rawset(updated, "users", users)
        end
    end
    return updated
end

function handlers.messageReactionAdd(self, data)
    local message = reaction_message(self, data)
    local user, known = reaction_user(self, data)
    local MessageReaction = require("discord.structures.reaction")
    local key = MessageReaction.emojiKey(data.emoji)
    local reactions = message.reactions
    local me = rawget(self, "user")
    local isMe = user ~= nil and me ~= nil and tostring(user.id) == tostring(me.id)
    local reaction = recounted(self, message, key and reactions:get(key), data.emoji, 1, isMe)
    if key ~= nil then
        reactions:_add(reaction)
    end
    if user ~= nil and user.id ~= nil then
        reaction.users:_add(user)
    end
    if message.partial and not self:allowsPartial(Partials.Message) then
        return
    end
    local emoji = type(data.emoji) == "table" and data.emoji or {}
    if emoji.name == nil and not self:allowsPartial(Partials.Reaction) then
        return
    end
    if not known and data.user_id ~= nil and not self:allowsPartial(Partials.User) then
        return
    end
    self:_emit("messageReactionAdd", reaction, user)
end

function handlers.messageReactionRemove(self, data)
    local message = reaction_message(self, data)
    local user = reaction_user(self, data)
    local MessageReaction = require("discord.structures.reaction")
    local key = MessageReaction.emojiKey(data.emoji)
    local reactions = message.reactions
    local me = rawget(self, "user")
    local isMe = user ~= nil and me ~= nil and tostring(user.id) == tostring(me.id)
    local reaction = recounted(self, message, key and reactions:get(key), data.emoji, -1, isMe)
    if user ~= nil and user.id ~= nil then
        reaction.users:_remove(user.id)
    end
    if key ~= nil then
        if reaction.count > 0 then
            reactions:_add(reaction)
        else
            reactions:_remove(key)
        end
    end
    self:_emit("messageReactionRemove", reaction, user)
end

function handlers.messageReactionRemoveAll(self, data)
    local message = reaction_message(self, data)
    local reactions = message.reactions
    local before = reactions.cache:clone()
    reactions:clear()
    self:_emit("messageReactionRemoveAll", message, before)
end

function handlers.messageReactionRemoveEmoji(self, data)
    local message = reaction_message(self, data)
    local reactions = message.reactions
    local MessageReaction = require("discord.structures.reaction")
    local key = MessageReaction.emojiKey(data.emoji)
    local reaction = key and reactions:get(key)
    if reaction == nil then
        reaction = MessageReaction.wrap(self, { emoji = data.emoji, count = 0 }, message)
    end
    if key ~= nil then
        reactions:_remove(key)
    end
    self:_emit("messageReactionRemoveEmoji", reaction)
end

function handlers.inviteCreate(self, data)
    local Invite = require("discord.structures.invite")
    local invite = Invite.wrap(self, data)
    local guildId = (type(data.guild) == "table" and data.guild.id) or data.guild_id
    local guild = guildId and self.guilds:get(guildId)
    if guild ~= nil then
        guild.invites:_add(invite)
    end
    local channelId = (type(data.channel) == "table" and data.channel.id) or data.channel_id
    local channel = cached_channel(self, channelId)
    if channel ~= nil then
        channel.invites:_add(invite)
    end
    self:_emit("inviteCreate", invite)
end

function handlers.inviteDelete(self, data)
    local guildId = (type(data.guild) == "table" and data.guild.id) or data.guild_id
    local guild = guildId and self.guilds:get(guildId)
    local invite = guild and rawget(guild, "invites") and guild.invites:get(data.code)
    if guild ~= nil then
        guild.invites:_remove(data.code)
    end
    local channel = cached_channel(self, data.channel_id)
    local channelInvites = channel and rawget(channel, "invites")
    if channelInvites ~= nil then
        invite = invite or channelInvites:get(data.code)
        channelInvites:_remove(data.code)
    end
    self:_emit("inviteDelete", invite or data)
end

function handlers.userUpdate(self, data)
    local me = rawget(self, "user")
    local user
    if me ~= nil and data.id ~= nil and tostring(data.id) == tostring(me.id) then
        local ClientUser = require("discord.structures.clientuser")
        user = base.adopt(ClientUser, self, data)
        self.user = user
        self._userId = tostring(data.id)
        self.users:_add(user)
    else
        user = self:_cacheUser(data, true)
    end
    self:_emit("userUpdate", user)
end

local function scheduled_event_upsert(self, data, event)
    local guild = guild_of(self, data)
    local GuildScheduledEvent = require("discord.structures.scheduled_event")
    local wrapped = guild and guild.scheduledEvents:_add(data)
        or base.adopt(GuildScheduledEvent, self, data)
    self:_emit(event, wrapped)
end

function handlers.guildScheduledEventCreate(self, data)
    scheduled_event_upsert(self, data, "guildScheduledEventCreate")
end

function handlers.guildScheduledEventUpdate(self, data)
    scheduled_event_upsert(self, data, "guildScheduledEventUpdate")
end

function handlers.guildScheduledEventDelete(self, data)
    local guild = guild_of(self, data)
    if guild ~= nil then
        guild.scheduledEvents:_remove(data.id)
    end
    local GuildScheduledEvent = require("discord.structures.scheduled_event")
    self:_emit("guildScheduledEventDelete", base.adopt(GuildScheduledEvent, self, data))
end

local function scheduled_event_user(self, data, event)
    local GuildScheduledEvent = require("discord.structures.scheduled_event")
    local scheduled = GuildScheduledEvent.wrap(self, { id = data.guild_scheduled_event_id,
        guild_id = data.guild_id })
    local user = self.users:get(data.user_id)
        or require("discord.user").wrap(self, { id = data.user_id })
    self:_emit(event, scheduled, user)
end

function handlers.guildScheduledEventUserAdd(self, data)
    scheduled_event_user(self, data, "guildScheduledEventUserAdd")
end

function handlers.guildScheduledEventUserRemove(self, data)
    scheduled_event_user(self, data, "guildScheduledEventUserRemove")
end

local function emit_wrapped(module, field)
    return function(self, data, raw, event)
        if self._listeners[event] == nil then
            -- Nothing is cached: without a listener there is nothing to build.
            return
        end
        local class = require(module)
        if field ~= nil then
            class = class[field]
        end
        self:_emit(event, base.adopt(class, self, data))
    end
end

handlers.autoModerationRuleCreate = emit_wrapped("discord.structures.automod", "AutoModerationRule")
handlers.autoModerationRuleUpdate = handlers.autoModerationRuleCreate
handlers.autoModerationRuleDelete = handlers.autoModerationRuleCreate
handlers.autoModerationActionExecution = emit_wrapped("discord.structures.automod",
    "AutoModerationActionExecution")
handlers.typingStart = emit_wrapped("discord.structures.typing")
handlers.stageInstanceCreate = emit_wrapped("discord.structures.stage_instance")
handlers.stageInstanceUpdate = handlers.stageInstanceCreate
handlers.stageInstanceDelete = handlers.stageInstanceCreate
handlers.guildSoundboardSoundCreate = emit_wrapped("discord.structures.soundboard")
handlers.guildSoundboardSoundUpdate = handlers.guildSoundboardSoundCreate
handlers.guildSoundboardSoundDelete = handlers.guildSoundboardSoundCreate

local function application_manager(self, name)
    local application = rawget(self, "application")
    return application and application[name] or nil
end

local function application_upsert(name, module)
    return function(self, data, raw, event)
        local manager = application_manager(self, name)
        local wrapped = manager and manager:_add(data) or base.adopt(require(module), self, data)
        self:_emit(event, wrapped)
    end
end

local function application_delete(name, module)
    return function(self, data, raw, event)
        local manager = application_manager(self, name)
        if manager ~= nil then
            manager:_remove(data.id)
        end
        self:_emit(event, base.adopt(require(module), self, data))
    end
end

handlers.entitlementCreate = application_upsert("entitlements", "discord.structures.entitlement")
handlers.entitlementUpdate = handlers.entitlementCreate
handlers.entitlementDelete = application_delete("entitlements", "discord.structures.entitlement")
handlers.subscriptionCreate = application_upsert("subscriptions", "discord.structures.subscription")
handlers.subscriptionUpdate = handlers.subscriptionCreate
handlers.subscriptionDelete = application_delete("subscriptions", "discord.structures.subscription")

function handlers.webhooksUpdate(self, data)
    self:_emit("webhooksUpdate", cached_channel(self, data.channel_id) or data.channel_id)
end

function handlers.applicationCommandPermissionsUpdate(self, data)
    self:_emit("applicationCommandPermissionsUpdate", {
        id = data.id,
        applicationId = data.application_id,
        guildId = data.guild_id,
        permissions = data.permissions,
        raw = data,
    })
end

function handlers.guildAuditLogEntryCreate(self, data)
    local guild = guild_of(self, data)
    local GuildAuditLogEntry = require("discord.structures.audit_log").GuildAuditLogEntry
    self:_emit("guildAuditLogEntryCreate", base.adopt(GuildAuditLogEntry, self, data, guild), guild)
end

local function poll_vote(self, data, raw, event)
    self:_emit(event, {
        userId = data.user_id,
        channelId = data.channel_id,
        messageId = data.message_id,
        guildId = data.guild_id,
        answerId = data.answer_id,
        raw = data,
    }, data.user_id)
end
handlers.messagePollVoteAdd = poll_vote
handlers.messagePollVoteRemove = poll_vote

function handlers.guildIntegrationsUpdate(self, data)
    self:_emit("guildIntegrationsUpdate", guild_of(self, data) or data.guild_id)
end

local function soundboard_list(self, data, raw, event)
    local SoundboardSound = require("discord.structures.soundboard")
    local sounds = Collection.new()
    local list = type(data.soundboard_sounds) == "table" and data.soundboard_sounds or data
    for _, item in ipairs(list) do
        if type(item) == "table" then
            item.guild_id = item.guild_id or data.guild_id
            local sound = SoundboardSound.wrap(self, item)
            if sound.soundId ~= nil then
                sounds:set(tostring(sound.soundId), sound)
            end
        end
    end
    self:_emit(event, sounds, guild_of(self, data))
end
handlers.guildSoundboardSoundsUpdate = soundboard_list
handlers.soundboardSounds = soundboard_list

function handlers.voiceChannelEffectSend(self, data)
    self:_emit("voiceChannelEffectSend", {
        guildId = data.guild_id,
        channelId = data.channel_id,
        userId = data.user_id,
        emoji = data.emoji,
        animationType = data.animation_type,
        animationId = data.animation_id,
        soundId = data.sound_id,
        soundVolume = data.sound_volume,
        raw = data,
    })
end

local function integration(self, data, raw, event)
    self:_emit(event, {
        id = data.id,
        guildId = data.guild_id,
        name = data.name,
        type = data.type,
        enabled = data.enabled,
        account = data.account,
        raw = data,
    }, guild_of(self, data))
end
handlers.integrationCreate = integration
handlers.integrationUpdate = integration

function handlers.integrationDelete(self, data)
    self:_emit("integrationDelete", {
        id = data.id,
        guildId = data.guild_id,
        applicationId = data.application_id,
        raw = data,
    }, guild_of(self, data))
end

local function emoji_upsert(self, data, raw, event)
    local guild = guild_of(self, data)
    local emoji
    if guild ~= nil then
        emoji = guild.emojis:_add(data)
    else
        emoji = require("discord.structures.emoji").wrap(self, data)
    end
    if emoji ~= nil and emoji.id ~= nil then
        self.emojis:_add(emoji)
    end
    self:_emit(event, emoji)
end
handlers.emojiCreate = emoji_upsert
handlers.emojiUpdate = emoji_upsert

function handlers.emojiDelete(self, data)
    local emoji = require("discord.structures.emoji").wrap(self, data)
    self.emojis:_remove(data.id)
    local guild = guild_of(self, data)
    if guild ~= nil and rawget(guild, "emojis") ~= nil then
        guild.emojis:_remove(data.id)
    end
    self:_emit("emojiDelete", emoji)
end

local function sticker_upsert(self, data, raw, event)
    local guild = guild_of(self, data)
    local sticker
    if guild ~= nil then
        sticker = guild.stickers:_add(data)
    else
        sticker = require("discord.structures.sticker").wrap(self, data)
    end
    self:_emit(event, sticker)
end
handlers.stickerCreate = sticker_upsert
handlers.stickerUpdate = sticker_upsert

function handlers.stickerDelete(self, data)
    local guild = guild_of(self, data)
    if guild ~= nil and rawget(guild, "stickers") ~= nil then
        guild.stickers:_remove(data.id)
    end
    self:_emit("stickerDelete", require("discord.structures.sticker").wrap(self, data))
end

-- GUILD_EMOJIS_UPDATE and GUILD_STICKERS_UPDATE carry a guild's whole list: the caches take it
-- (emojis also in the client's `emojis`), and the event is emitted as any other dispatch, under
-- its name and its raw name.
local function list_update(manager_name, list_key, global)
    return function(self, data, raw, event)
        local guild = guild_of(self, data)
        if guild ~= nil and type(data[list_key]) == "table" then
            local manager = guild[manager_name]
            if global then
                for key in pairs(manager.cache:toJSON()) do
                    self.emojis:_remove(key)
                end
            end
            manager:clear()
            for _, item in ipairs(data[list_key]) do
                if type(item) == "table" then
                    item.guild_id = item.guild_id or data.guild_id
                    local entry = manager:_add(item)
                    if global and entry ~= nil then
                        self.emojis:_add(entry)
                    end
                end
            end
        end
        self:_emit(event, data)
        if raw ~= nil and raw ~= event then
            self:_emit(raw, data)
        end
    end
end
handlers.guildEmojisUpdate = list_update("emojis", "emojis", true)
handlers.guildStickersUpdate = list_update("stickers", "stickers", false)

-- The library side of every gateway dispatch (called by the native handle).
function Client:_dispatch(camel, data, rawName)
    local handler = handlers[camel]
    if handler == nil then
        self:_emit(camel, data)
        if rawName ~= nil and rawName ~= camel then
            self:_emit(rawName, data)
        end
        return
    end
    if type(data) ~= "table" then
        if camel == "invalidated" or camel == "resumed" then
            return handler(self, data, rawName, camel)
        end
        log("warn", "gateway event " .. tostring(rawName or camel) .. " without a payload skipped")
        return
    end
    local ok, err = xpcall(handler, traceback, self, data, rawName, camel)
    if not ok then
        log("warn", "gateway event " .. tostring(rawName or camel) .. " skipped: " .. tostring(err))
    end
end

return Client
