-- One table of cases for both client handles: the native handle of `_discord` and the fake one
-- that client, manager and structure tests use (tests/lua/support/fake_handle.lua). Each case
-- runs against both and expects the same answer, so the fake cannot drift from the real handle.
-- Only calls that stay on this machine are listed: nothing here logs in for real.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local fake = t.support("fake_handle")
local native = require("_discord")

local handles = {
    { kind = "native", new = function() return native.create_handle() end },
    { kind = "fake", new = function() return fake.new() end },
}

local function raised(module, fn, message)
    return "Runtime Error\n\nModule: " .. module .. "\nFunction: " .. fn .. "\n\nError:\n" .. message
end

-- The error of a call without the "file:line: " that Lua puts before argument errors.
local function error_of(call, handle)
    local ok, err = pcall(call, handle)
    if ok then
        return nil
    end
    return (tostring(err):gsub("^[^\n]-:%d+: ", ""))
end

local cases = {
    -- Session and gateway before login.
    { name = "send needs a gateway", call = function(h) h:send(3, {}) end,
      raises = raised("discord", "Client.send", "Gateway is not connected") },
    { name = "voice_state needs a gateway", call = function(h) h:voice_state("1", "2", true, false) end,
      raises = raised("discord", "Client.voiceState", "Gateway is not connected") },
    { name = "login refuses tokens shorter than 20 bytes", call = function(h) h:login(string.rep("x", 19), 1) end,
      raises = raised("discord", "Client.login", "Invalid bot token") },
    { name = "login refuses tokens with a space", call = function(h) h:login(string.rep("x", 24) .. " y", 1) end,
      raises = raised("discord", "Client.login", "Invalid bot token") },
    { name = "login refuses tokens with a line break", call = function(h) h:login(string.rep("x", 24) .. "\n", 1) end,
      raises = raised("discord", "Client.login", "Invalid bot token") },
    { name = "ready", call = function(h) return h:ready() end, returns = { false } },
    { name = "ping", call = function(h) return h:ping() end, returns = { -1 } },
    { name = "lastPingTimestamp", call = function(h) return h:lastPingTimestamp() end, returns = { 0 } },
    { name = "presence without a session", call = function(h) return h:presence({ status = "idle" }) end,
      returns = {} },
    { name = "presence with something else than a table", call = function(h) return h:presence("idle") end,
      returns = {} },

    -- Argument errors, counted as Lua counts them for a method call.
    { name = "bind without a table", call = function(h) h:bind("client") end,
      raises = "bad argument #1 to 'bind' (table expected, got string)" },
    { name = "login without a token", call = function(h) h:login() end,
      raises = "bad argument #1 to 'login' (string expected, got no value)" },
    { name = "login with a table for a token", call = function(h) h:login({}) end,
      raises = "bad argument #1 to 'login' (string expected, got table)" },
    { name = "login with fractional intents", call = function(h) h:login(string.rep("x", 30), 1.5) end,
      raises = "bad argument #2 to 'login' (number has no integer representation)" },
    { name = "login with text for intents", call = function(h) h:login(string.rep("x", 30), "all") end,
      raises = "bad argument #2 to 'login' (number expected, got string)" },
    { name = "send without an op", call = function(h) h:send() end,
      raises = "bad argument #1 to 'send' (number expected, got no value)" },
    { name = "send with text for an op", call = function(h) h:send("three") end,
      raises = "bad argument #1 to 'send' (number expected, got string)" },
    { name = "send with a fractional op", call = function(h) h:send(1.5) end,
      raises = "bad argument #1 to 'send' (number has no integer representation)" },
    { name = "rest without a method", call = function(h) h:rest() end,
      raises = "bad argument #1 to 'rest' (string expected, got no value)" },
    { name = "rest without a path", call = function(h) h:rest("GET") end,
      raises = "bad argument #2 to 'rest' (string expected, got no value)" },
    { name = "voice_state without a guild", call = function(h) h:voice_state() end,
      raises = "bad argument #1 to 'voice_state' (string expected, got no value)" },

    -- Voice without a connection (nothing here reaches a voice server).
    { name = "voice_open without options", call = function(h) h:voice_open() end,
      raises = "bad argument #1 to 'voice_open' (table expected, got no value)" },
    { name = "voice_open with text for options", call = function(h) h:voice_open("guild") end,
      raises = "bad argument #1 to 'voice_open' (table expected, got string)" },
    { name = "voice_open without an endpoint raises without a callback",
      call = function(h) h:voice_open({ token = "t", session_id = "s", guild_id = "1", user_id = "2" }) end,
      raises = raised("discord", "Voice.open", "Voice open requires endpoint, token, session, guild, and user") },
    { name = "voice_open with an empty camel-case guild raises",
      call = function(h) h:voice_open({ endpoint = "e", token = "t", sessionId = "s", guildId = "", userId = "2" }) end,
      raises = raised("discord", "Voice.open", "Voice open requires endpoint, token, session, guild, and user") },
    { name = "voice_open without a token tells the callback",
      call = function(h)
          local told = {}
          h:voice_open({ endpoint = "e", session_id = "s", guild_id = "1", user_id = "2" },
                       function(err, extra) told[#told + 1] = { err, extra } end)
          return #told, told[1][1], told[1][2] == nil
      end,
      returns = { 1, "Voice open requires endpoint, token, session, guild, and user", true } },
    { name = "a failing voice_open callback raises nothing",
      call = function(h) return h:voice_open({}, function() error("boom") end) end, returns = {} },
    { name = "voice_close of an unknown guild", call = function(h) return h:voice_close("1") end,
      returns = {} },
    { name = "voice_close without a guild", call = function(h) h:voice_close() end,
      raises = "bad argument #1 to 'voice_close' (string expected, got no value)" },
    { name = "voice_speak of an unknown guild", call = function(h) return h:voice_speak("1", true) end,
      returns = {} },
    { name = "voice_play of an unknown guild", call = function(h) return h:voice_play("1", "opus") end,
      returns = { false, "No voice connection for this guild" } },
    { name = "voice_play with a numeric guild", call = function(h) return h:voice_play(1, "opus") end,
      returns = { false, "No voice connection for this guild" } },
    { name = "voice_play without bytes", call = function(h) h:voice_play("1") end,
      raises = "bad argument #2 to 'voice_play' (string expected, got no value)" },
    { name = "voice_silence of an unknown guild", call = function(h) return h:voice_silence("1") end,
      returns = { false, "No voice connection for this guild" } },
    { name = "voice_ready of an unknown guild", call = function(h) return h:voice_ready("1") end,
      returns = { false } },
    { name = "voice_ready without a guild", call = function(h) h:voice_ready({}) end,
      raises = "bad argument #1 to 'voice_ready' (string expected, got table)" },
    { name = "voice_listen without a callback", call = function(h) h:voice_listen("1") end,
      raises = "bad argument #2 to 'voice_listen' (function expected, got no value)" },
    { name = "voice_listen with text for a callback", call = function(h) h:voice_listen("1", "f") end,
      raises = "bad argument #2 to 'voice_listen' (function expected, got string)" },
    { name = "voice_listen of an unknown guild", call = function(h) return h:voice_listen("1", print) end,
      returns = {} },
    { name = "voice_play_file of an unknown guild",
      call = function(h) return h:voice_play_file("1", "song.pcm", print) end,
      returns = { false, "No ready voice connection for this guild" } },
    { name = "voice_play_file without an input", call = function(h) h:voice_play_file("1") end,
      raises = "bad argument #2 to 'voice_play_file' (string expected, got no value)" },
    { name = "voice_player_pause of an unknown guild", call = function(h) return h:voice_player_pause("1") end,
      returns = {} },
    { name = "voice_player_unpause of an unknown guild",
      call = function(h) return h:voice_player_unpause("1") end, returns = {} },
    { name = "voice_player_stop of an unknown guild", call = function(h) return h:voice_player_stop("1") end,
      returns = {} },
    { name = "voice_player_stop without a guild", call = function(h) h:voice_player_stop() end,
      raises = "bad argument #1 to 'voice_player_stop' (string expected, got no value)" },
}

for _, maker in ipairs(handles) do
    t.cases(maker.kind .. " handle", cases, function(case)
        local handle = maker.new()
        if case.raises then
            t.eq(error_of(case.call, handle), case.raises)
        else
            t.eq(table.pack(case.call(handle)), table.pack(table.unpack(case.returns)))
        end
    end)
end

t.describe("fake handle", function()
    t.it("has every method of the native handle", function()
        local methods = getmetatable(native.create_handle())
        local handle = fake.new()
        for name, value in pairs(methods) do
            if type(value) == "function" and not name:match("^__") then
                t.is_type(handle[name], "function", name)
            end
        end
    end)
end)

t.run()
