-- The fake client handle that client, manager and structure tests use in place of the network.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local fake = t.support("fake_handle")
local util = require("discord.util")
local json = t.json()

local TOKEN = string.rep("x", 24)

t.describe("fake handle, synchronous checks", function()
    t.it("mirrors the real handle's login and gateway errors", function()
        local handle = fake.new()
        t.raises(function() handle:send(3, {}) end, "Gateway is not connected")
        t.raises(function() handle:voice_state("1", nil) end, "Gateway is not connected")
        t.raises(function() handle:login(string.rep("x", 19)) end, "Invalid bot token")
        t.eq(handle.gateway, false)
        handle:login(string.rep("x", 20), 513)
        t.eq(handle.intents, 513)
        t.eq(handle:ready(), false)
        handle:send(3, { status = "idle" })
        handle:voice_state("1", 2, 1, nil)
        t.eq(handle.sent, {
            { op = 3, data = { status = "idle" } },
            { op = 4, data = { guild_id = "1", channel_id = "2", self_mute = true, self_deaf = false } },
        })
        handle:logout()
        handle:send(3, {})
        t.eq(#handle.sent, 3, "after logout the payload is queued without an error")
        t.raises(function() handle:send(1.5) end, "bad argument #1 to 'send'")
    end)

    t.it("records presences only with a gateway and a table", function()
        local handle = fake.new()
        handle:presence({ status = "online" })
        handle:login(TOKEN)
        handle:presence("idle")
        handle:presence({ status = "dnd" })
        t.eq(handle.presences, { { status = "dnd" } })
    end)

    t.it("shows the body the real handle would send, files taken out", function()
        local handle = fake.new()
        handle:rest("POST", "/channels/1/messages", util.encode_message({
            content = "hi",
            allowedMentions = { parse = {} },
            files = { { data = "PNG" }, { data = "" }, { filename = "b.txt", data = "B" } },
        }))
        local call = handle:last_rest()
        t.eq(call.method, "POST")
        t.eq(#call.files, 2)
        t.eq(call.files[1].filename, "file1")
        t.eq(call.files[2].filename, "b.txt")
        t.contains(call.wire, '"allowed_mentions":{"parse":[]}')
        t.eq(json.decode(call.wire).files, nil)
        t.eq(call.content_type, "multipart/form-data")
    end)

    t.it("checks rest arguments like the native method", function()
        local handle = fake.new()
        t.raises(function() handle:rest(nil, "/x") end, "bad argument #1 to 'rest'")
        t.raises(function() handle:rest("GET") end, "bad argument #2 to 'rest'")
    end)
end)

t.async("answers REST calls later, never inside the call", function(ctx)
    local handle = fake.new()
    handle:on_rest("GET", "/users/@me", { json = { id = "42", username = "bot" } })
    local answered = false
    handle:rest("GET", "/users/@me", nil, ctx:wrap(function(err, response)
        answered = true
        t.eq(err, nil)
        t.eq(response.status, 200)
        t.eq(response.json, { id = "42", username = "bot" })
        t.eq(json.decode(response.body), { id = "42", username = "bot" })
        ctx:done()
    end))
    t.eq(answered, false, "callback must not run synchronously")
end)

t.async_cases("REST outcomes", {
    { name = "403 becomes the runtime's error text", method = "POST", path = "/x",
      plan = { status = 403, json = { message = "Missing Permissions", code = 50013 } },
      err = "Discord API returned 403: " },
    { name = "empty GET answer is an error", method = "GET", path = "/x",
      plan = { status = 200, body = "" }, err = "Empty HTTP response from Discord" },
    { name = "transport failure", method = "GET", path = "/x",
      plan = { error = "Connection refused" }, err = "Connection refused" },
    { name = "DELETE answers 204 by default", method = "DELETE", path = "/y", status = 204 },
    { name = "pattern responder computes its answer", method = "POST", path = "/channels/55/messages",
      pattern = "^/channels/(%d+)/messages$",
      plan = function(call) return { json = { channel_id = call.path:match("%d+") } } end,
      status = 200, json = { channel_id = "55" } },
}, function(ctx, case)
    local handle = fake.new()
    if case.plan then
        handle:on_rest(case.method, case.pattern or case.path, case.plan)
    end
    handle:rest(case.method, case.path, {}, ctx:wrap(function(err, response)
        if case.err then
            t.contains(err, "Runtime Error\n\nModule: discord\nFunction: Rest.request\n\nError:\n")
            t.contains(err, case.err)
            t.eq(response, nil)
        else
            t.eq(err, nil)
            t.eq(response.status, case.status)
            if case.json then
                t.eq(response.json, case.json)
            end
        end
        ctx:done()
    end))
end)

t.async("delivers gateway events to the bound client on a later tick", function(ctx)
    local native = fake.install()
    local handle = native.create_handle()
    t.same(native.last_handle(), handle)
    t.same(require("_discord"), native)
    local client = {}
    function client:_dispatch(event, data, raw)
        t.eq({ event, data, raw }, { "messageCreate", { id = "1" }, "MESSAGE_CREATE" })
        fake.uninstall()
        ctx:done()
    end
    handle:bind(client)
    handle:dispatch("messageCreate", { id = "1" }, "MESSAGE_CREATE")
end)

t.async("voice: open, play a file, and drop events of a replaced player", function(ctx)
    local handle = fake.new()
    handle:login(TOKEN)
    t.raises(function() handle:voice_open({ token = "t" }) end,
        "Voice open requires endpoint, token, session, guild, and user")
    t.eq({ handle:voice_play_file("g", "a.mp3") }, { false, "No ready voice connection for this guild" })
    handle:voice_open({ endpoint = "e", token = "t", sessionId = "s", guildId = "g", userId = "u" },
        ctx:wrap(function(err)
            t.eq(err, nil)
            t.eq(handle:voice_ready("g"), true)
            t.eq({ handle:voice_silence("g") }, { true })
            t.eq(handle.connections.g.frames, { "\xF8\xFF\xFE" })
            local events = {}
            t.eq(handle:voice_play_file("g", "first.mp3", function(e, event) events[#events + 1] = "first " .. tostring(event) end), true)
            handle:player_event("g", "finish")
            t.eq(handle:voice_play_file("g", "second.mp3", function(e, event) events[#events + 1] = "second " .. tostring(event) end), true)
            handle:player_event("g", "finish")
            ctx:after(5, function()
                t.eq(events, { "second finish" })
                ctx:done()
            end)
        end))
end)

t.async("ctx:wait_until polls until a condition holds", function(ctx)
    local runtime = require("runtime")
    local flag = false
    runtime.setTimeout(function() flag = true end, 20)
    ctx:wait_until(function() return flag end, function()
        t.eq(flag, true)
        ctx:done()
    end)
end, { timeout = 2000 })

t.run()
