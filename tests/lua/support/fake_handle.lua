-- A stand-in for the native client handle of the `_discord` module, so client, manager and
-- structure tests run without a network. It has the same methods with the same arguments as the
-- real handle, records every call, and answers REST requests and voice operations asynchronously
-- (on runtime timers, never inside the call) the way the native side does.
--
-- Use:
--   local fake = t.support("fake_handle")
--   local native = fake.install()           -- before the library's client module is loaded
--   local discord = require("discord")
--   local client = discord.Client({ intents = 0 })
--   local handle = native.last_handle()
--   handle:on_rest("GET", "/users/@me", { status = 200, json = { id = "1" } })
--   handle:on_rest("POST", "^/channels/%d+/messages$", function(call) return { json = {...} } end)
--   ... handle.rest_calls[1].wire (the JSON text the real handle would send) ...
--   handle:dispatch("messageCreate", payload, "MESSAGE_CREATE")   -- a gateway event, later
--
-- Differences from the real handle, on purpose: logout does not stop the runtime (the test keeps
-- running), and nothing is sent anywhere.

local fake = {}

local SILENCE_FRAME = "\xF8\xFF\xFE"

local function runtime()
    return require("runtime")
end

local function json_module()
    local ok, json = pcall(require, "json")
    if ok then
        return json
    end
    return nil
end

-- The runtime's error texts, as the native side produces them.
function fake.raise_text(module, fn, message)
    return string.format("Runtime Error\n\nModule: %s\nFunction: %s\n\nError:\n%s", module, fn,
        message)
end

function fake.error_block(module, fn, message)
    return "Runtime Error\n\nModule: " .. module .. "\nFunction: " .. fn .. "\n\nError:\n"
        .. (message ~= "" and message or "Unknown error") .. "\n"
end

local function raise(fn, message)
    error(fake.raise_text("discord", fn, message), 0)
end

-- `position` counts self, as the native functions do; the message counts as Lua does for a method
-- call, where self is not counted.
local function arg_error(position, fname, message)
    error(string.format("bad argument #%d to '%s' (%s)", position - 1, fname, message), 0)
end

local function check_string(value, position, fname)
    if type(value) == "number" then
        return tostring(value)
    end
    if type(value) ~= "string" then
        arg_error(position, fname, "string expected, got " .. (value == nil and "no value" or type(value)))
    end
    return value
end

-- An integer argument as the native side reads it: numbers and numeric strings.
local function check_integer(value, position, fname)
    local number = tonumber(value)
    if type(value) ~= "number" and (type(value) ~= "string" or number == nil) then
        arg_error(position, fname, "number expected, got " .. (value == nil and "no value" or type(value)))
    end
    local integer = math.tointeger(number)
    if integer == nil then
        arg_error(position, fname, "number has no integer representation")
    end
    return integer
end

local function optional_integer(value, position, fname, default)
    if value == nil then
        return default
    end
    return check_integer(value, position, fname)
end

local Handle = {}
Handle.__index = Handle
Handle.__name = "kiln.discord.ClientHandle"

function fake.new()
    return setmetatable({
        client = nil,
        token = nil,
        intents = 0,
        shard_id = -1,
        shard_count = 0,
        gateway = false, -- true once login created a gateway
        logged_out = false,
        login_count = 0,
        logout_count = 0,
        is_ready = false,
        latency = -1,
        last_ping = 0,
        calls = {},         -- every method call in order: { method = name, args = { ... } }
        rest_calls = {},    -- { method, path, body, wire, files, content_type, has_callback }
        sent = {},          -- gateway payloads: { op, data }
        presences = {},
        voice_states = {},
        dispatch_errors = {},
        responders = {},
        connections = {},
        players = {},
        generations = {},
        voice_open_error = nil,
    }, Handle)
end

local function note(self, method, ...)
    self.calls[#self.calls + 1] = { method = method, args = table.pack(...) }
end

---------------------------------------------------------------------------------------------------
-- Binding, session and gateway
---------------------------------------------------------------------------------------------------

function Handle:bind(client)
    note(self, "bind", client)
    if type(client) ~= "table" then
        arg_error(2, "bind", "table expected, got " .. type(client))
    end
    self.client = client
end

function Handle:login(token, intents, shard_id, shard_count)
    note(self, "login", token, intents, shard_id, shard_count)
    token = check_string(token, 2, "login")
    self.intents = optional_integer(intents, 3, "login", 0)
    local shard = optional_integer(shard_id, 4, "login", -1)
    local shards = optional_integer(shard_count, 5, "login", 0)
    -- The native rule: at least 20 bytes, no spaces, no control bytes.
    if #token < 20 or token:find("[%c ]") then
        raise("Client.login", "Invalid bot token")
    end
    self.token = token
    self.shard_id = shard
    self.shard_count = shards
    self.gateway = true
    self.logged_out = false
    self.login_count = self.login_count + 1
end

function Handle:logout()
    note(self, "logout")
    self:_release_voice()
    self.logged_out = true
    self.is_ready = false
    self.logout_count = self.logout_count + 1
end

function Handle:ready()
    return self.gateway and self.is_ready or false
end

function Handle:ping()
    if not self.gateway then
        return -1
    end
    return self.latency
end

function Handle:lastPingTimestamp()
    if not self.gateway then
        return 0
    end
    return self.last_ping
end

function Handle:presence(presence)
    note(self, "presence", presence)
    if type(presence) ~= "table" or not self.gateway then
        return
    end
    self.presences[#self.presences + 1] = presence
end

function Handle:send(op, data)
    note(self, "send", op, data)
    op = check_integer(op, 2, "send")
    if not self.gateway then
        raise("Client.send", "Gateway is not connected")
    end
    self.sent[#self.sent + 1] = { op = op, data = type(data) == "table" and data or {} }
end

function Handle:voice_state(guild, channel_id, self_mute, self_deaf)
    note(self, "voice_state", guild, channel_id, self_mute, self_deaf)
    guild = check_string(guild, 2, "voice_state")
    if not self.gateway then
        raise("Client.voiceState", "Gateway is not connected")
    end
    local channel = nil
    if type(channel_id) == "string" or type(channel_id) == "number" then
        channel = tostring(channel_id)
    end
    local data = {
        guild_id = guild,
        channel_id = channel,
        self_mute = self_mute and true or false,
        self_deaf = self_deaf and true or false,
    }
    self.voice_states[#self.voice_states + 1] = data
    self.sent[#self.sent + 1] = { op = 4, data = data }
end

---------------------------------------------------------------------------------------------------
-- REST
---------------------------------------------------------------------------------------------------

-- Registers the answer to requests whose method matches and whose path equals `path` (or matches
-- it as a Lua pattern when it starts with "^"). `response` is a table { status, body, json,
-- headers, error, delay } or a function(call) returning one. Later registrations win.
function Handle:on_rest(method, path, response)
    table.insert(self.responders, 1, { method = method, path = path, response = response })
    return self
end

local function path_matches(pattern, path)
    if pattern:sub(1, 1) == "^" then
        return path:match(pattern) ~= nil
    end
    return pattern == path
end

local function default_response(method)
    if method == "DELETE" then
        return { status = 204, body = "" }
    end
    return { status = 200, body = "{}" }
end

-- What the native handle does with a body: files are taken out for the multipart upload and,
-- when the body names no attachments and is not an interaction callback body ({ type, data },
-- which describes its files inside data), described in an "attachments" list.
local function wire_form(body)
    if type(body) == "string" or type(body) == "number" then
        return tostring(body), {}, ""
    end
    if type(body) ~= "table" then
        return "", {}, ""
    end
    local files = {}
    if type(body.files) == "table" then
        for i = 1, #body.files do
            local entry = body.files[i]
            if type(entry) == "table" then
                local data = entry.data or entry.source
                if (type(data) == "string" or type(data) == "number") and tostring(data) ~= "" then
                    local filename = entry.filename
                    if type(filename) ~= "string" or filename == "" then
                        filename = "file" .. i
                    end
                    files[#files + 1] = {
                        filename = filename,
                        data = tostring(data),
                        description = entry.description,
                        content_type = entry.contentType or entry.content_type,
                    }
                end
            end
        end
    end
    local json = json_module()
    if json == nil then
        return nil, files, "application/json"
    end
    local copy = {}
    for key, value in pairs(body) do
        copy[key] = value
    end
    copy.files = nil
    local callback_body = copy.type ~= nil and type(copy.data) == "table"
    if #files > 0 and copy.attachments == nil and not callback_body then
        local attachments = {}
        for index, file in ipairs(files) do
            attachments[index] = {
                id = index - 1,
                filename = file.filename,
                description = (file.description ~= "" and file.description) or nil,
            }
        end
        copy.attachments = attachments
    end
    local meta = getmetatable(body)
    if type(meta) == "table" and meta.__jsontype == "array" then
        setmetatable(copy, meta)
    end
    local ok, text = pcall(json.encode, copy)
    if not ok then
        text = nil
    end
    return text, files, #files > 0 and "multipart/form-data" or "application/json"
end

function Handle:rest(method, path, body, callback)
    note(self, "rest", method, path, body, callback)
    method = check_string(method, 2, "rest")
    path = check_string(path, 3, "rest")
    local wire, files, content_type = wire_form(body)
    local call = {
        method = method,
        path = path,
        body = body,
        wire = wire,
        files = files,
        content_type = content_type,
        has_callback = type(callback) == "function",
    }
    self.rest_calls[#self.rest_calls + 1] = call

    local plan
    for _, responder in ipairs(self.responders) do
        if (responder.method == nil or responder.method == method)
            and path_matches(responder.path, path) then
            plan = responder.response
            break
        end
    end
    if type(plan) == "function" then
        plan = plan(call)
    end
    plan = plan or default_response(method)
    call.response_plan = plan

    runtime().setTimeout(function()
        local err, response = fake.build_outcome(method, plan)
        call.outcome = { err = err, response = response }
        if type(callback) == "function" then
            callback(err, response)
        end
    end, plan.delay or 0)
end

-- The (error text, response table) pair the native side would deliver for a response plan.
function fake.build_outcome(method, plan)
    if plan.error ~= nil then
        return fake.error_block("discord", "Rest.request", tostring(plan.error)), nil
    end
    local json = json_module()
    local status = plan.status or 200
    local body = plan.body
    local decoded = plan.json
    if body == nil and decoded ~= nil and json then
        body = json.encode(decoded)
    end
    body = body or ""
    if decoded == nil and json and body ~= "" then
        local ok, value = pcall(json.decode, body)
        if ok then
            decoded = value
        end
    end
    if (method == "GET" or method == "HEAD") and status == 200 and body == "" then
        return fake.error_block("discord", "Rest.request", "Empty HTTP response from Discord"), nil
    end
    if status > 399 then
        return fake.error_block("discord", "Rest.request",
            "Discord API returned " .. status .. ": " .. body), nil
    end
    return nil, { status = status, body = body, headers = plan.headers or {}, json = decoded }
end

function Handle:last_rest()
    return self.rest_calls[#self.rest_calls]
end

---------------------------------------------------------------------------------------------------
-- Gateway events towards the bound client
---------------------------------------------------------------------------------------------------

-- Delivers a gateway event to the bound client on a later timer tick, like the gateway thread's
-- posted task. A failing _dispatch is recorded in dispatch_errors (the runtime would log it).
function Handle:dispatch(event, data, raw, delay)
    runtime().setTimeout(function()
        self:dispatch_now(event, data, raw, true)
    end, delay or 0)
end

function Handle:dispatch_now(event, data, raw, protected)
    local client = self.client
    if type(client) ~= "table" or type(client._dispatch) ~= "function" then
        return
    end
    if not protected then
        return client:_dispatch(event, data, raw)
    end
    local ok, err = xpcall(client._dispatch, debug.traceback, client, event, data, raw)
    if not ok then
        self.dispatch_errors[#self.dispatch_errors + 1] = err
        io.stderr:write("fake handle: event dispatch failed: ", tostring(err), "\n")
    end
end

-- Reports a gateway error to the bound client, as the native side does.
function Handle:gateway_error(message, delay)
    runtime().setTimeout(function()
        local client = self.client
        if type(client) == "table" and type(client._emit) == "function" then
            pcall(client._emit, client, "error", fake.error_block("discord", "Gateway", message))
        end
    end, delay or 0)
end

-- Ends the session for good, as the native side does after a fatal close: the client's
-- _sessionEnded gets the error block of the failure (or nil).
function Handle:session_end(message, delay)
    runtime().setTimeout(function()
        local client = self.client
        if type(client) == "table" and type(client._sessionEnded) == "function" then
            client:_sessionEnded(message and fake.error_block("discord", "Gateway", message) or nil)
        end
    end, delay or 0)
end

function Handle:set_ready(ready)
    self.is_ready = ready and true or false
end

function Handle:set_ping(latency, timestamp)
    self.latency = latency
    self.last_ping = timestamp or self.last_ping
end

---------------------------------------------------------------------------------------------------
-- Voice
---------------------------------------------------------------------------------------------------

local function read_option(options, snake, camel)
    local value = options[snake]
    if (type(value) ~= "string" and type(value) ~= "number") or tostring(value) == "" then
        value = camel and options[camel]
    end
    if type(value) == "string" or type(value) == "number" then
        return tostring(value)
    end
    return ""
end

function Handle:voice_open(options, callback)
    note(self, "voice_open", options, callback)
    if type(options) ~= "table" then
        arg_error(2, "voice_open", "table expected, got " .. (options == nil and "no value" or type(options)))
    end
    local opened = {
        endpoint = read_option(options, "endpoint"),
        token = read_option(options, "token"),
        session_id = read_option(options, "session_id", "sessionId"),
        guild_id = read_option(options, "guild_id", "guildId"),
        user_id = read_option(options, "user_id", "userId"),
        channel_id = read_option(options, "channel_id", "channelId"),
    }
    local message = "Voice open requires endpoint, token, session, guild, and user"
    if opened.endpoint == "" or opened.token == "" or opened.session_id == "" or opened.guild_id == ""
        or opened.user_id == "" then
        if type(callback) ~= "function" then
            raise("Voice.open", message)
        end
        pcall(callback, message)
        return
    end
    local guild = opened.guild_id
    if self.connections[guild] then
        self:voice_close(guild)
    end
    local connection = { options = opened, ready = false, speaking = false, frames = {} }
    self.connections[guild] = connection
    local failure = self.voice_open_error
    runtime().setTimeout(function()
        if self.connections[guild] ~= connection then
            return
        end
        if failure then
            self.connections[guild] = nil
            if type(callback) == "function" then
                callback(failure)
            end
            return
        end
        connection.ready = true
        if type(callback) == "function" then
            callback(nil)
        end
    end, 0)
end

function Handle:voice_close(guild)
    note(self, "voice_close", guild)
    guild = check_string(guild, 2, "voice_close")
    self:voice_player_stop(guild)
    local connection = self.connections[guild]
    if connection then
        connection.listen = nil
        connection.closed = true
        self.connections[guild] = nil
    end
end

function Handle:voice_speak(guild, speaking)
    note(self, "voice_speak", guild, speaking)
    guild = check_string(guild, 2, "voice_speak")
    local connection = self.connections[guild]
    if connection then
        connection.speaking = speaking and true or false
    end
end

function Handle:voice_play(guild, opus)
    note(self, "voice_play", guild, opus)
    guild = check_string(guild, 2, "voice_play")
    opus = check_string(opus, 3, "voice_play")
    local connection = self.connections[guild]
    if not connection then
        return false, "No voice connection for this guild"
    end
    connection.frames[#connection.frames + 1] = opus
    return true
end

function Handle:voice_silence(guild)
    note(self, "voice_silence", guild)
    guild = check_string(guild, 2, "voice_silence")
    local connection = self.connections[guild]
    if not connection then
        return false, "No voice connection for this guild"
    end
    connection.frames[#connection.frames + 1] = SILENCE_FRAME
    return true
end

function Handle:voice_ready(guild)
    guild = check_string(guild, 2, "voice_ready")
    local connection = self.connections[guild]
    return connection ~= nil and connection.ready
end

function Handle:voice_listen(guild, callback)
    note(self, "voice_listen", guild, callback)
    guild = check_string(guild, 2, "voice_listen")
    if type(callback) ~= "function" then
        arg_error(3, "voice_listen", "function expected, got " .. (callback == nil and "no value" or type(callback)))
    end
    local connection = self.connections[guild]
    if connection then
        connection.listen = callback
    end
end

-- Simulates audio received on a guild's connection: { kind = "packet" | "speaking", ... }.
function Handle:voice_receive(guild, event, delay)
    runtime().setTimeout(function()
        local connection = self.connections[guild]
        if connection and connection.listen then
            connection.listen(event)
        end
    end, delay or 0)
end

function Handle:voice_play_file(guild, input, callback)
    note(self, "voice_play_file", guild, input, callback)
    guild = check_string(guild, 2, "voice_play_file")
    input = check_string(input, 3, "voice_play_file")
    local connection = self.connections[guild]
    if not connection or not connection.ready then
        return false, "No ready voice connection for this guild"
    end
    self:voice_player_stop(guild)
    self.players[guild] = {
        input = input,
        callback = type(callback) == "function" and callback or nil,
        generation = self.generations[guild],
        paused = false,
    }
    return true
end

-- Simulates a player event (for example "finish", or an error text) for the guild's current
-- player. Events of a player that was stopped or replaced in between never arrive.
function Handle:player_event(guild, event, err, delay)
    local player = self.players[guild]
    if not player then
        return
    end
    local generation = player.generation
    runtime().setTimeout(function()
        if self.generations[guild] ~= generation or not player.callback then
            return
        end
        player.callback((err ~= nil and err ~= "") and err or nil, event)
    end, delay or 0)
end

function Handle:voice_player_pause(guild)
    note(self, "voice_player_pause", guild)
    guild = check_string(guild, 2, "voice_player_pause")
    if self.players[guild] then
        self.players[guild].paused = true
    end
end

function Handle:voice_player_unpause(guild)
    note(self, "voice_player_unpause", guild)
    guild = check_string(guild, 2, "voice_player_unpause")
    if self.players[guild] then
        self.players[guild].paused = false
    end
end

function Handle:voice_player_stop(guild)
    note(self, "voice_player_stop", guild)
    guild = check_string(guild, 2, "voice_player_stop")
    self.generations[guild] = (self.generations[guild] or 0) + 1
    local player = self.players[guild]
    if player then
        player.stopped = true
        self.players[guild] = nil
    end
end

function Handle:_release_voice()
    local guilds = {}
    for guild in pairs(self.players) do
        guilds[#guilds + 1] = guild
    end
    for _, guild in ipairs(guilds) do
        self:voice_player_stop(guild)
    end
    for _, connection in pairs(self.connections) do
        connection.listen = nil
        connection.closed = true
    end
    self.connections = {}
end

fake.Handle = Handle

---------------------------------------------------------------------------------------------------
-- A `_discord` module that hands out fake handles
---------------------------------------------------------------------------------------------------

local saved_module
local installed = false

-- Builds a `_discord`-shaped module whose create_handle makes fake handles. The other functions
-- are the real ones when the runtime provides them.
function fake.module()
    local real = package.loaded["_discord"]
    if real == nil or rawget(real, "__fake") then
        local ok, loaded = pcall(require, "_discord")
        real = ok and type(loaded) == "table" and not rawget(loaded, "__fake") and loaded or nil
    end
    local module = { __fake = true, handles = {} }
    function module.create_handle()
        local handle = fake.new()
        module.handles[#module.handles + 1] = handle
        return handle
    end
    function module.last_handle()
        return module.handles[#module.handles]
    end
    if real then
        module.intent_bit = real.intent_bit
        module.exe_path = real.exe_path
        module.spawn_process = real.spawn_process
        module.write_stdout = real.write_stdout
        module.listen_stdin = real.listen_stdin
        module.api_base = real.api_base
        module.shard_key = real.shard_key
    else
        local ok, rt = pcall(require, "runtime")
        if ok then
            module.exe_path = rt.exePath
            module.spawn_process = rt.spawnProcess
            module.write_stdout = rt.writeStdout
            module.listen_stdin = rt.listenStdin
        end
    end
    return module
end

-- Makes require("_discord") return a fake module from now on. Modules that already captured the
-- real one keep it, so install before the library's client is loaded.
function fake.install()
    if not installed then
        saved_module = package.loaded["_discord"]
        installed = true
    end
    local module = fake.module()
    package.loaded["_discord"] = module
    return module
end

function fake.uninstall()
    if installed then
        package.loaded["_discord"] = saved_module
        installed = false
    end
end

return fake
