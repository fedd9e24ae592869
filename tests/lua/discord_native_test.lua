-- The native `_discord` module as the Lua library sees it, without any network: the module
-- table, intent bits, and the client handle before login.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local native = require("_discord")
local runtime = require("runtime")

t.describe("_discord module", function()
    t.it("offers handles, intent bits and the runtime functions the library needs", function()
        for _, name in ipairs({ "create_handle", "intent_bit", "exe_path", "spawn_process",
                                "write_stdout", "listen_stdin" }) do
            t.is_type(native[name], "function", name)
        end
        t.eq(native.exe_path(), runtime.exePath())
        t.same(require("_discord"), native)
    end)

    t.cases("intent_bit", {
        { name = "Guilds", want = 1 },
        { name = "MessageContent", want = 32768 },
        { name = "MESSAGE_CONTENT", want = 32768 },
        { name = "message-content", want = 32768 },
        { name = "DirectMessagePolls", want = 33554432 },
        { name = "NoSuchIntent", want = 0 },
        { name = "", want = 0 },
    }, function(case)
        t.integer(native.intent_bit(case.name), case.want)
    end)

    t.it("intent_bit needs a string", function()
        t.raises(function() native.intent_bit({}) end, "string expected")
    end)
end)

t.describe("client handle before login", function()
    t.it("is a userdata with the handle metatable", function()
        local handle = native.create_handle()
        t.is_type(handle, "userdata")
        t.eq(getmetatable(handle).__name, "kiln.discord.ClientHandle")
        t.same(getmetatable(handle).__index, getmetatable(handle))
        for _, method in ipairs({ "bind", "login", "logout", "rest", "ready", "ping",
                                  "lastPingTimestamp", "presence", "send", "voice_state" }) do
            t.is_type(handle[method], "function", method)
        end
    end)

    t.it("reports no session", function()
        local handle = native.create_handle()
        t.eq(handle:ready(), false)
        t.integer(handle:ping(), -1)
        t.integer(handle:lastPingTimestamp(), 0)
        handle:presence({ status = "idle" })  -- nothing to update yet
        handle:presence("not a table")
    end)

    t.it("send and voice_state need a gateway", function()
        local handle = native.create_handle()
        t.raises(function() handle:send(3, {}) end,
                 "Module: discord\nFunction: Client.send\n\nError:\nGateway is not connected")
        t.raises(function() handle:voice_state("1", "2", true, false) end,
                 "Function: Client.voiceState\n\nError:\nGateway is not connected")
    end)

    t.it("login refuses tokens shorter than 20 bytes", function()
        local handle = native.create_handle()
        t.raises(function() handle:login(string.rep("x", 19), 1) end,
                 "Function: Client.login\n\nError:\nInvalid bot token")
        t.eq(handle:ready(), false)
    end)

    t.cases("argument errors", {
        { name = "bind without a table", call = function(h) h:bind("client") end,
          want = "table expected" },
        { name = "login without a token", call = function(h) h:login() end,
          want = "string expected" },
        { name = "login with a fractional intents value", call = function(h) h:login(string.rep("x", 30), 1.5) end,
          want = "number has no integer representation" },
        { name = "send with a non-integer op", call = function(h) h:send("three") end,
          want = "number expected" },
        { name = "rest without a path", call = function(h) h:rest("GET") end,
          want = "string expected" },
        { name = "voice_state without a guild", call = function(h) h:voice_state() end,
          want = "string expected" },
        { name = "a method on something else", call = function(h) h.ping({}) end,
          want = "kiln.discord.ClientHandle expected" },
    }, function(case)
        t.raises(function() case.call(native.create_handle()) end, case.want)
    end)

    t.it("a closed handle refuses further calls", function()
        local handle = native.create_handle()
        getmetatable(handle).__gc(handle)
        t.raises(function() handle:ping() end, "The client handle has been closed")
        getmetatable(handle).__gc(handle)  -- twice is harmless
    end)
end)

t.run()
