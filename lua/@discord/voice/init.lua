-- The voice package: a voice manager that joins channels through the gateway and opens native
-- voice connections, the connections themselves, audio players that stream files and URLs
-- through the native stream player, receivers of other speakers' audio, and helpers in the style
-- of a voice library (joinVoiceChannel, entersState, createAudioPlayer, ...). Loading it also
-- loads the music module, whose functions it carries.
--
-- Everything runs on the Lua thread: native voice events, player events and timers arrive
-- through the event loop. Connection groups remember connections by guild id per group name.

local voice = { version = "0.1.0" }
-- Registered before it finishes loading, so modules it loads can require it.
package.loaded["@discord/voice"] = voice

local util = require("discord.util")
local enums = require("discord.enums")
local errors = require("discord.errors")
local Collection = require("discord.collection")

local ConnectionStatus = enums.VoiceConnectionStatus
local PlayerStatus = enums.AudioPlayerStatus

local SILENCE = "\xF8\xFF\xFE"
local RESOURCE_REQUIRED = "createAudioResource requires a file path or http(s) URL"
local DEFAULT_JOIN_TIMEOUT_MS = 15000
local DEFAULT_STATE_TIMEOUT_MS = 20000

voice.SILENCE = SILENCE
voice.VoiceConnectionStatus = ConnectionStatus
voice.AudioPlayerStatus = PlayerStatus

---------------------------------------------------------------------------------------------------
-- Helpers
---------------------------------------------------------------------------------------------------

local function runtime()
    local ok, rt = pcall(require, "runtime")
    return ok and type(rt) == "table" and rt or nil
end

local function log_error(message)
    local rt = runtime()
    if rt and rt.log then
        rt.log("error", "discord", message)
    end
end

local function set_timer(fn, ms)
    local rt = runtime()
    return rt and rt.setTimeout(fn, ms) or nil
end

local function clear_timer(id)
    local rt = runtime()
    if id ~= nil and rt then
        rt.clearTimer(id)
    end
end

local function text(value)
    if type(value) == "string" and value ~= "" then
        return value
    end
    if type(value) == "number" then
        return tostring(math.tointeger(value) or value)
    end
    return nil
end

local function first_text(...)
    for i = 1, select("#", ...) do
        local value = text((select(i, ...)))
        if value ~= nil then
            return value
        end
    end
    return nil
end

-- A guild id from an id, or a table giving guildId, guild_id, guild.id or id.
local function guild_id_of(guild)
    if type(guild) ~= "table" then
        return text(guild)
    end
    return first_text(guild.guildId, guild.guild_id, type(guild.guild) == "table" and guild.guild.id,
        guild.id)
end

local function first_boolean(...)
    for i = 1, select("#", ...) do
        local value = select(i, ...)
        if value ~= nil then
            return value == true
        end
    end
    return false
end

-- Hands an error to the callback, or raises it when there is none.
local function report(callback, err, level)
    if type(callback) == "function" then
        callback(err)
        return nil
    end
    error(err, (level or 1) + 1)
end

---------------------------------------------------------------------------------------------------
-- Listeners (shared by connections, players and receivers)
---------------------------------------------------------------------------------------------------

local Emitter = {}

function Emitter.on(self, event, fn)
    if type(fn) ~= "function" then
        error("on expects a function listener", 2)
    end
    local list = self._listeners[event]
    if list == nil then
        list = {}
        self._listeners[event] = list
    end
    list[#list + 1] = fn
    return self
end

function Emitter.off(self, event, fn)
    local list = self._listeners[event]
    if list ~= nil then
        for index = #list, 1, -1 do
            if list[index] == fn then
                table.remove(list, index)
                break
            end
        end
    end
    return self
end

function Emitter._emit(self, event, ...)
    local list = self._listeners[event]
    if list == nil then
        return
    end
    local snapshot = table.move(list, 1, #list, 1, {})
    for _, fn in ipairs(snapshot) do
        local ok, err = xpcall(fn, debug.traceback, ...)
        if not ok then
            log_error(tostring(err))
        end
    end
end

local function mix_emitter(class)
    class.on = Emitter.on
    class.off = Emitter.off
    class.removeListener = Emitter.off
    class._emit = Emitter._emit
end

-- Stores a new status; emits "stateChange" (old, new) and the status name when it changed.
local function change_status(self, status, after_store)
    local old = self.status
    if old == status then
        return false
    end
    self.status = status
    after_store(self, status)
    self:_emit("stateChange", { status = old }, { status = status })
    self:_emit(status)
    return true
end

---------------------------------------------------------------------------------------------------
-- Connection groups
---------------------------------------------------------------------------------------------------

local groups = {}

local function group_collection(name)
    name = name or "default"
    local group = groups[name]
    if group == nil then
        group = Collection.new()
        groups[name] = group
    end
    return group
end

local function remember(connection)
    group_collection(connection.group):set(connection.guildId, connection)
end

local function forget(connection)
    local group = groups[connection.group or "default"]
    if group ~= nil and group:get(connection.guildId) == connection then
        group:delete(connection.guildId)
    end
end

local function native(connection)
    local client = connection and connection.client
    return client and client._handle or nil
end

---------------------------------------------------------------------------------------------------
-- AudioPlayer
---------------------------------------------------------------------------------------------------

local AudioPlayer = util.class("AudioPlayer")
mix_emitter(AudioPlayer)

function AudioPlayer.new(connection, options)
    if options == nil and type(connection) == "table" and connection.debug ~= nil
        and connection.connection == nil and getmetatable(connection) == nil then
        connection, options = nil, connection
    end
    local self = setmetatable({}, AudioPlayer)
    self.connection = connection
    self.playing = false
    self.status = PlayerStatus.Idle
    self.debug = type(options) == "table" and options.debug == true
    self._listeners = {}
    return self
end

function AudioPlayer:_setStatus(status)
    return change_status(self, status, function(player, new)
        player.playing = new == PlayerStatus.Playing
    end)
end

local function resource_input(resource)
    if type(resource) == "string" then
        return resource
    end
    if type(resource) == "table" then
        return resource.input or resource.path or resource.url or resource.file
    end
    return nil
end

function AudioPlayer:play(resource, callback)
    local function fail(message)
        self:_setStatus(PlayerStatus.Idle)
        if type(callback) == "function" then
            callback(message)
        end
        return nil, message
    end
    local input = resource_input(resource)
    if type(input) ~= "string" or input == "" then
        return fail(RESOURCE_REQUIRED)
    end
    local connection = self.connection
    if connection == nil then
        return fail("AudioPlayer has no voice connection")
    end
    local handle = native(connection)
    if handle == nil or type(handle.voice_play_file) ~= "function" then
        return fail("Voice file playback is not available")
    end
    self:_setStatus(PlayerStatus.Buffering)
    connection:setSpeaking(true)
    local ok, err = handle:voice_play_file(connection.guildId, input, function(failure, event)
        if failure ~= nil then
            self:_setStatus(PlayerStatus.Idle)
            self:_emit("error", failure)
            if type(callback) == "function" then
                callback(failure)
            end
        elseif event == "playing" then
            self:_setStatus(PlayerStatus.Playing)
        elseif event == "idle" then
            self:_setStatus(PlayerStatus.Idle)
            connection:setSpeaking(false)
            if type(callback) == "function" then
                callback(nil)
            end
        end
    end)
    if not ok then
        self:_setStatus(PlayerStatus.Idle)
        connection:setSpeaking(false)
        if type(callback) == "function" then
            callback(err)
        end
        return nil, err
    end
    return self
end

function AudioPlayer:playOpus(packet)
    self:_setStatus(PlayerStatus.Buffering)
    local connection = self.connection
    if connection == nil then
        self:_setStatus(PlayerStatus.Idle)
        return nil, "AudioPlayer has no voice connection"
    end
    local ok, err = connection:playOpus(packet)
    self:_setStatus(ok and PlayerStatus.Playing or PlayerStatus.Idle)
    return ok, err
end

function AudioPlayer:playSilence()
    if self.connection == nil then
        return nil, "AudioPlayer has no voice connection"
    end
    return self.connection:playSilence()
end

function AudioPlayer:pause()
    if self.status ~= PlayerStatus.Playing then
        return false
    end
    self:_setStatus(PlayerStatus.Paused)
    local handle = native(self.connection)
    if handle ~= nil and self.connection.guildId then
        handle:voice_player_pause(self.connection.guildId)
    end
    return true
end

function AudioPlayer:unpause()
    if self.status ~= PlayerStatus.Paused and self.status ~= PlayerStatus.AutoPaused then
        return false
    end
    self:_setStatus(PlayerStatus.Playing)
    local handle = native(self.connection)
    if handle ~= nil and self.connection.guildId then
        handle:voice_player_unpause(self.connection.guildId)
    end
    return true
end

function AudioPlayer:stop()
    self:_setStatus(PlayerStatus.Idle)
    local connection = self.connection
    if connection ~= nil then
        connection:setSpeaking(false)
        local handle = native(connection)
        if handle ~= nil and connection.guildId then
            handle:voice_player_stop(connection.guildId)
        end
    end
    return true
end

---------------------------------------------------------------------------------------------------
-- VoiceReceiver
---------------------------------------------------------------------------------------------------

local VoiceReceiver = util.class("VoiceReceiver")
mix_emitter(VoiceReceiver)

function VoiceReceiver.new(connection)
    local self = setmetatable({}, VoiceReceiver)
    self.connection = connection
    self.speaking = Collection.new()
    self.ssrcToUser = {}
    self._listeners = {}
    return self
end

function VoiceReceiver:subscribe(userId)
    return { userId = userId, receiver = self }
end

-- Takes one native voice event: { kind = "speaking", ssrc, userId, speaking } or
-- { kind = "packet", ssrc, sequence, timestamp, opus }.
function VoiceReceiver:_handle(event)
    if type(event) ~= "table" then
        return
    end
    if event.kind == "speaking" then
        local userId = first_text(event.userId, event.user_id)
        if event.ssrc ~= nil and userId ~= nil then
            self.ssrcToUser[event.ssrc] = userId
        end
        local now = event.speaking and true or false
        if userId == nil then
            self:_emit("speaking", nil, now, event)
            return
        end
        local before = self.speaking:get(userId) == true
        self.speaking:set(userId, now)
        self:_emit("speaking", userId, now, event)
        if now and not before then
            self:_emit("start", userId)
        elseif before and not now then
            self:_emit("end", userId)
        end
    elseif event.kind == "packet" then
        if event.userId == nil and event.ssrc ~= nil then
            event.userId = self.ssrcToUser[event.ssrc]
        end
        self:_emit("packet", event)
    end
end

---------------------------------------------------------------------------------------------------
-- VoiceConnection
---------------------------------------------------------------------------------------------------

local VoiceConnection = util.class("VoiceConnection")
mix_emitter(VoiceConnection)

VoiceConnection.__tostring = function(self)
    return "VoiceConnection(" .. tostring(self.guildId) .. ")"
end

function VoiceConnection.new(client, data)
    data = type(data) == "table" and data or {}
    local self = setmetatable({}, VoiceConnection)
    self.client = client
    self.guildId = first_text(data.guildId, data.guild_id)
    self.channelId = first_text(data.channelId, data.channel_id)
    self.sessionId = first_text(data.sessionId, data.session_id)
    self.endpoint = first_text(data.endpoint)
    self.ready = data.ready ~= false
    self.status = data.status or (self.ready and ConnectionStatus.Ready or ConnectionStatus.Connecting)
    self.ping = 0
    self.group = data.group or "default"
    self._speaking = false
    self._listeners = {}
    self.player = AudioPlayer.new(self)
    self.receiver = VoiceReceiver.new(self)
    local handle = native(self)
    if handle ~= nil and type(handle.voice_listen) == "function" and self.guildId ~= nil then
        local receiver = self.receiver
        handle:voice_listen(self.guildId, function(event)
            receiver:_handle(event)
        end)
    end
    return self
end

function VoiceConnection:_setStatus(status)
    return change_status(self, status, function(connection, new)
        connection.ready = new == ConnectionStatus.Ready
    end)
end

function VoiceConnection:subscribe(player)
    if type(player) == "table" then
        player.connection = self
        self.player = player
    end
    return player
end

function VoiceConnection:setSpeaking(speaking)
    self._speaking = speaking and true or false
    local handle = native(self)
    if handle ~= nil and type(handle.voice_speak) == "function" and self.guildId ~= nil then
        handle:voice_speak(self.guildId, self._speaking)
    end
    return self
end

function VoiceConnection:playOpus(packet)
    if type(packet) ~= "string" or packet == "" then
        return nil, "Opus packet is empty"
    end
    local handle = native(self)
    if handle == nil or type(handle.voice_play) ~= "function" or self.guildId == nil then
        return nil, "Voice playback is not available"
    end
    if not self._speaking then
        self:setSpeaking(true)
    end
    local ok, err = handle:voice_play(self.guildId, packet)
    if ok and self.player ~= nil then
        self.player:_setStatus(PlayerStatus.Playing)
    end
    return ok, err
end

function VoiceConnection:playSilence()
    return self:playOpus(SILENCE)
end

function VoiceConnection:playFile(path)
    if type(path) ~= "string" or path == "" then
        return nil, "playFile requires a path to raw Opus bytes"
    end
    local rt = runtime()
    local data, err
    if rt and rt.readFile then
        data, err = rt.readFile(path)
    end
    if type(data) ~= "string" then
        return nil, err or "Could not read audio file"
    end
    return self:playOpus(data)
end

function VoiceConnection:reconnect(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    if self.status == ConnectionStatus.Destroyed then
        return report(callback, errors.RuntimeError("Cannot reconnect a destroyed voice connection",
            { path = "VoiceConnection:reconnect" }), 2)
    end
    self:_setStatus(ConnectionStatus.Signalling)
    self.ready = false
    local manager = self.client and self.client.voice
    if manager == nil then
        local err = errors.RuntimeError("Voice manager is not available",
            { path = "VoiceConnection:reconnect" })
        if type(callback) == "function" then
            callback(err)
        end
        return nil, err
    end
    return manager:join({ id = self.channelId, guildId = self.guildId, guild = { id = self.guildId } },
        options, callback)
end

function VoiceConnection:disconnect()
    self:_setStatus(ConnectionStatus.Disconnected)
    forget(self)
    local manager = self.client and self.client.voice
    if manager ~= nil then
        manager:leave(self.guildId)
    else
        self:destroy()
    end
    return true
end

function VoiceConnection:destroy()
    self.ready = false
    self:_setStatus(ConnectionStatus.Destroyed)
    forget(self)
    local manager = self.client and self.client.voice
    local current = manager and manager.connections:get(self.guildId)
    if current == nil or current == self then
        self:setSpeaking(false)
        local handle = native(self)
        if handle ~= nil and type(handle.voice_close) == "function" and self.guildId ~= nil then
            handle:voice_close(self.guildId)
        end
    end
    if current == self then
        manager.connections:delete(self.guildId)
    end
    return self
end

---------------------------------------------------------------------------------------------------
-- VoiceManager
---------------------------------------------------------------------------------------------------

local VoiceManager = util.class("VoiceManager")

function VoiceManager.new(client)
    local self = setmetatable({}, VoiceManager)
    self.client = client
    self.adapters = Collection.new()
    self.connections = Collection.new()
    self._pending = {}
    return self
end

function VoiceManager:get(guild)
    local guildId = guild_id_of(guild)
    return guildId and self.connections:get(guildId) or nil
end

local function channel_ids(channel, options)
    local channelId
    if type(channel) == "table" then
        channelId = first_text(channel.id, channel.channelId, channel.channel_id)
    else
        channelId = text(channel)
    end
    local guildId = first_text(options.guildId, options.guild_id)
    if guildId == nil and type(channel) == "table" then
        guildId = first_text(channel.guildId, channel.guild_id,
            type(channel.guild) == "table" and channel.guild.id or nil)
    end
    return channelId, guildId
end

function VoiceManager:join(channel, options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local channelId, guildId = channel_ids(channel, options)
    if channelId == nil or guildId == nil then
        report(callback, errors.ValidationError("Voice join requires a guild voice channel",
            { path = "VoiceManager:join" }), 2)
        return self
    end

    local existing = self.connections:get(guildId)
    if existing ~= nil and existing.ready and existing.channelId == channelId then
        if type(callback) == "function" then
            callback(nil, existing)
        end
        return existing
    end

    local record = self._pending[guildId] or {}
    self._pending[guildId] = record
    clear_timer(record.timer)
    record.timer = nil
    record.channelId = channelId
    record.status = ConnectionStatus.Signalling
    record.selfMute = first_boolean(options.selfMute, options.self_mute)
    record.selfDeaf = first_boolean(options.selfDeaf, options.self_deaf)
    record.group = options.group or "default"
    record.opening = false
    record.done = false
    local called = false
    local wrapper
    wrapper = function(err, connection)
        if called then
            return
        end
        called = true
        if record.callback == wrapper then
            record.done = true
            clear_timer(record.timer)
            record.timer = nil
        end
        if type(callback) == "function" then
            callback(err, connection)
        end
    end
    record.callback = wrapper

    local timeout = tonumber(options.timeout) or DEFAULT_JOIN_TIMEOUT_MS
    if timeout > 0 then
        record.timer = set_timer(function()
            record.timer = nil
            if self._pending[guildId] == record and record.callback == wrapper and not record.done then
                self._pending[guildId] = nil
                wrapper(errors.RuntimeError("Timed out waiting for a voice connection",
                    { path = "VoiceManager:join" }))
            end
        end, timeout)
    end

    local ok, err = pcall(self.client._handle.voice_state, self.client._handle, guildId, channelId,
        record.selfMute, record.selfDeaf)
    if not ok then
        -- Nothing was asked of the gateway: the join ends here, and the caller gets the failure.
        clear_timer(record.timer)
        if self._pending[guildId] == record then
            self._pending[guildId] = nil
        end
        error(err, 2)
    end
    return self
end

function VoiceManager:_onVoiceStateUpdate(state)
    if type(state) ~= "table" then
        return
    end
    local user = self.client and self.client.user
    local userId = first_text(state.user_id, state.userId)
    if user == nil or userId == nil or userId ~= text(user.id) then
        return
    end
    local guildId = first_text(state.guild_id, state.guildId)
    local record = guildId and self._pending[guildId]
    if record == nil then
        return
    end
    record.sessionId = first_text(state.session_id, state.sessionId) or record.sessionId
    record.channelId = first_text(state.channel_id, state.channelId) or record.channelId
    self:_tryOpen(guildId)
end

function VoiceManager:_onVoiceServerUpdate(data)
    if type(data) ~= "table" then
        return
    end
    local guildId = first_text(data.guild_id, data.guildId)
    local record = guildId and self._pending[guildId]
    if record == nil then
        return
    end
    record.token = first_text(data.token) or record.token
    record.endpoint = first_text(data.endpoint) or record.endpoint
    self:_tryOpen(guildId)
end

function VoiceManager:_tryOpen(guildId)
    local record = self._pending[guildId]
    if record == nil or record.opening or record.sessionId == nil or record.token == nil
        or record.endpoint == nil then
        return
    end
    local user = self.client and self.client.user
    local userId = user and text(user.id)
    if userId == nil then
        return
    end
    record.opening = true
    record.status = ConnectionStatus.Connecting
    local handle = self.client._handle
    if handle == nil or type(handle.voice_open) ~= "function" then
        self._pending[guildId] = nil
        record.callback(errors.RuntimeError("Voice connections are not available in this runtime",
            { path = "VoiceManager:join" }))
        return
    end
    handle:voice_open({
        endpoint = record.endpoint,
        token = record.token,
        session_id = record.sessionId,
        guild_id = guildId,
        user_id = userId,
        channel_id = record.channelId,
    }, function(err)
        if self._pending[guildId] == record then
            self._pending[guildId] = nil
        end
        if err ~= nil then
            record.callback(err)
            return
        end
        local connection = VoiceConnection.new(self.client, {
            guildId = guildId,
            channelId = record.channelId,
            sessionId = record.sessionId,
            endpoint = record.endpoint,
            ready = true,
            status = ConnectionStatus.Ready,
            group = record.group,
        })
        local old = self.connections:get(guildId)
        if old ~= nil and old ~= connection then
            old.ready = false
            forget(old)
        end
        self.connections:set(guildId, connection)
        remember(connection)
        record.callback(nil, connection)
    end)
end

function VoiceManager:leave(guild)
    local guildId = guild_id_of(guild)
    if guildId == nil then
        return false
    end
    local record = self._pending[guildId]
    if record ~= nil then
        clear_timer(record.timer)
        record.timer = nil
        self._pending[guildId] = nil
    end
    local connection = self.connections:get(guildId)
    if connection ~= nil then
        connection.ready = false
        if connection.status ~= ConnectionStatus.Destroyed then
            connection.status = ConnectionStatus.Disconnected
        end
        self.connections:delete(guildId)
        forget(connection)
    end
    local handle = self.client._handle
    handle:voice_close(guildId)
    handle:voice_state(guildId, nil, false, false)
    return true
end

function VoiceManager:disconnectAll()
    for _, connection in ipairs(self.connections:values()) do
        connection:destroy()
    end
    self.connections:clear()
    for guildId, record in pairs(self._pending) do
        clear_timer(record.timer)
        record.timer = nil
        self._pending[guildId] = nil
    end
end

---------------------------------------------------------------------------------------------------
-- Package functions
---------------------------------------------------------------------------------------------------

local function joinVoiceChannel(options, extra, callback)
    if type(extra) == "function" then
        extra, callback = nil, extra
    end
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    if type(options.join) == "function" and options.client ~= nil then
        return options:join(type(extra) == "table" and extra or {}, callback)
    end
    local merged = {}
    for key, value in pairs(options) do
        merged[key] = value
    end
    if type(extra) == "table" then
        for key, value in pairs(extra) do
            if merged[key] == nil then
                merged[key] = value
            end
        end
    end
    local adapter = merged.adapterCreator or merged.adapter_creator
    local client = merged.client
    if client == nil and type(adapter) == "table" then
        client = adapter.client or (type(adapter.guild) == "table" and adapter.guild.client) or nil
    end
    if client == nil and type(merged.channel) == "table" then
        client = merged.channel.client
    end
    if client == nil and type(merged.guild) == "table" then
        client = merged.guild.client
    end
    if type(client) ~= "table" or client.voice == nil then
        return report(callback, errors.RuntimeError("joinVoiceChannel requires a client or adapterCreator",
            { path = "joinVoiceChannel" }), 2)
    end
    if type(adapter) == "function" then
        adapter({
            onVoiceServerUpdate = function() end,
            onVoiceStateUpdate = function() end,
            destroy = function() end,
        })
    end
    local guildId = first_text(merged.guildId, merged.guild_id,
        type(merged.guild) == "table" and merged.guild.id or nil)
    local channel = merged.channel
    if channel == nil then
        channel = {
            id = first_text(merged.channelId, merged.channel_id),
            guildId = guildId,
            guild = merged.guild or { id = guildId },
        }
    end
    return client.voice:join(channel, {
        selfMute = first_boolean(merged.selfMute, merged.self_mute),
        selfDeaf = first_boolean(merged.selfDeaf, merged.self_deaf),
        timeout = merged.timeout,
        guildId = guildId,
        group = merged.group,
    }, callback)
end

local function getVoiceConnection(guild, groupOrClient)
    if type(groupOrClient) == "table" and groupOrClient.voice ~= nil then
        return groupOrClient.voice:get(guild)
    end
    local group = groupOrClient
    if type(group) ~= "string" then
        group = type(guild) == "table" and type(guild.group) == "string" and guild.group or "default"
    end
    local guildId = guild_id_of(guild)
    local collection = groups[group]
    return collection and guildId and collection:get(guildId) or nil
end

local function getVoiceConnections(group)
    if type(group) == "table" and group.voice ~= nil then
        return group.voice.connections
    end
    return group_collection(type(group) == "string" and group or "default")
end

local function entersState(target, status, timeout, callback)
    if type(timeout) == "function" then
        timeout, callback = nil, timeout
    end
    if type(target) ~= "table" or type(target.on) ~= "function" then
        return report(callback, errors.ValidationError(
            "entersState requires a voice connection or audio player", { path = "entersState" }), 2)
    end
    if target.status == status then
        if type(callback) == "function" then
            callback(nil, target)
        end
        return target
    end
    timeout = tonumber(timeout) or DEFAULT_STATE_TIMEOUT_MS
    local finished = false
    local timer
    local listener
    local function finish(err, value)
        if finished then
            return
        end
        finished = true
        clear_timer(timer)
        timer = nil
        target:off("stateChange", listener)
        if type(callback) == "function" then
            callback(err, value)
        end
    end
    listener = function(_, new)
        if type(new) == "table" and new.status == status then
            finish(nil, target)
        end
    end
    target:on("stateChange", listener)
    if timeout > 0 then
        timer = set_timer(function()
            timer = nil
            if target.status == status then
                finish(nil, target)
            else
                finish(errors.RuntimeError("Timed out waiting for voice state " .. tostring(status),
                    { path = "entersState" }), nil)
            end
        end, timeout)
    end
    return target
end

local function createAudioPlayer(options)
    return AudioPlayer.new(nil, type(options) == "table" and options or {})
end

local function createAudioResource(input, options)
    if type(input) == "table" and options == nil then
        options = input
        input = input.input or input.path or input.url or input.file
    end
    if type(input) ~= "string" or input == "" then
        return nil, RESOURCE_REQUIRED
    end
    options = type(options) == "table" and options or {}
    return {
        input = input,
        metadata = options.metadata or {},
        inlineVolume = options.inlineVolume == true,
    }
end

voice.VoiceManager = VoiceManager
voice.VoiceConnection = VoiceConnection
voice.VoiceReceiver = VoiceReceiver
voice.AudioPlayer = AudioPlayer

local functions = {
    joinVoiceChannel = joinVoiceChannel,
    getVoiceConnection = getVoiceConnection,
    getVoiceConnections = getVoiceConnections,
    entersState = entersState,
    createAudioPlayer = createAudioPlayer,
    createAudioResource = createAudioResource,
}
for name, fn in pairs(functions) do
    voice[name] = fn
    -- Bots written for other voice libraries call these as plain functions.
    rawset(_G, name, fn)
end

---------------------------------------------------------------------------------------------------
-- Music
---------------------------------------------------------------------------------------------------

local Music = require("@discord/voice/music")
for _, name in ipairs({ "play", "join", "leave", "skip", "pause", "resume", "stop", "get", "current",
    "queueEmbed", "queueLines", "nowPlayingEmbed", "voiceChannel", "search", "session",
    "memberVoiceChannel", "ensureJoined" }) do
    voice[name] = Music[name]
end
voice.music = Music

return voice
