-- The voice package on the fake handle: joining through the gateway events, connections and their
-- statuses, audio players, the receiver, entersState and joinVoiceChannel.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")

local voice = require("@discord/voice")
local errors = require("discord.errors")

local GUILD = "100000000000000001"
local VOICE_CHANNEL = "500000000000000002"
local BOT = "900000000000000001"

-- A ready client whose fake handle has a gateway, with the fixture guild cached.
local function setup()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client)
    handle.gateway = true
    return client, handle
end

local function calls_of(handle, method)
    local list = {}
    for _, call in ipairs(handle.calls) do
        if call.method == method then
            list[#list + 1] = call.args
        end
    end
    return list
end

local function state_update(client, extra)
    local data = { guild_id = GUILD, channel_id = VOICE_CHANNEL, user_id = BOT, session_id = "sess" }
    for key, value in pairs(extra or {}) do
        data[key] = value
    end
    kit.dispatch(client, "voiceStateUpdate", data, "VOICE_STATE_UPDATE")
end

local function server_update(client)
    kit.dispatch(client, "voiceServerUpdate",
        { guild_id = GUILD, token = "voice-token", endpoint = "voice.example:443" },
        "VOICE_SERVER_UPDATE")
end

local function channel(client)
    return client.channels:get(VOICE_CHANNEL)
end

-- Joins and hands the ready connection to done(connection, client, handle).
local function joined(ctx, done, options)
    local client, handle = setup()
    client.voice:join(channel(client), options or {}, ctx:wrap(function(err, connection)
        t.eq(err, nil)
        done(connection, client, handle)
    end))
    state_update(client)
    server_update(client)
end

local function listener_count(target, event)
    return #(target._listeners[event] or {})
end

t.describe("package", function()
    t.it("is the discordvoice alias, sets the globals and is the client's voice manager", function()
        t.same(require("discordvoice"), voice)
        t.eq(voice.version, "0.1.0")
        t.eq(voice.SILENCE, "\xF8\xFF\xFE")
        for _, name in ipairs({ "joinVoiceChannel", "getVoiceConnection", "getVoiceConnections",
            "entersState", "createAudioPlayer", "createAudioResource" }) do
            t.same(_G[name], voice[name], name)
        end
        t.same(voice.music, require("@discord/voice/music"))
        t.same(voice.play, voice.music.play)
        local client = kit.client()
        t.same(getmetatable(client.voice), voice.VoiceManager)
        t.eq(voice.VoiceConnectionStatus.Signaling, "signalling")
        t.eq(voice.AudioPlayerStatus.AutoPaused, "autopaused")
    end)

    t.cases("createAudioResource", {
        { name = "path", args = { "song.mp3" }, want = { input = "song.mp3", metadata = {}, inlineVolume = false } },
        { name = "options", args = { "https://a/b.ogg", { metadata = { id = 1 }, inlineVolume = true } },
          want = { input = "https://a/b.ogg", metadata = { id = 1 }, inlineVolume = true } },
        { name = "one table", args = { { url = "https://a/c.mp3", metadata = { x = 2 } } },
          want = { input = "https://a/c.mp3", metadata = { x = 2 }, inlineVolume = false } },
    }, function(case)
        t.eq(voice.createAudioResource(table.unpack(case.args)), case.want)
    end)

    t.it("createAudioResource refuses a missing input; createAudioPlayer takes options", function()
        local resource, err = voice.createAudioResource("")
        t.eq({ resource, err }, { nil, "createAudioResource requires a file path or http(s) URL" })
        local player = voice.createAudioPlayer({ debug = true })
        t.eq({ player.debug, player.status, player.playing, player.connection }, { true, "idle", false, nil })
        t.eq(voice.AudioPlayer({ debug = true }).debug, true, "a single options table")
    end)
end)

t.describe("VoiceManager:join", function()
    t.async("two state updates before the server update open once", function(ctx)
        local client, handle = setup()
        local results = {}
        local returned = client.voice:join(channel(client), { selfDeaf = true, group = "music" },
            ctx:wrap(function(err, connection) results[#results + 1] = { err, connection } end))
        t.same(returned, client.voice)
        t.eq(handle.voice_states, { { guild_id = GUILD, channel_id = VOICE_CHANNEL, self_mute = false, self_deaf = true } })
        state_update(client, { session_id = "first" })
        state_update(client, { session_id = "second" })
        server_update(client)
        state_update(client)
        t.eq(#calls_of(handle, "voice_open"), 1)
        t.eq(calls_of(handle, "voice_open")[1][1], {
            endpoint = "voice.example:443", token = "voice-token", session_id = "second",
            guild_id = GUILD, user_id = BOT, channel_id = VOICE_CHANNEL,
        })
        ctx:wait_until(function() return #results > 0 end, function()
            local connection = results[1][2]
            t.eq(results[1][1], nil)
            t.same(getmetatable(connection), voice.VoiceConnection)
            t.eq({ connection.ready, connection.status, connection.group, tostring(connection) },
                { true, "ready", "music", "VoiceConnection(" .. GUILD .. ")" })
            t.same(client.voice:get(GUILD), connection)
            t.same(client.voice:get({ guild = { id = GUILD } }), connection)
            t.same(voice.getVoiceConnection(GUILD, "music"), connection)
            t.same(voice.getVoiceConnection(GUILD, client), connection)
            t.eq(voice.getVoiceConnection(GUILD), nil, "another group")
            t.same(voice.getVoiceConnections("music"):get(GUILD), connection)
            t.same(voice.getVoiceConnections(client), client.voice.connections)
            ctx:after(20, function()
                t.eq(#results, 1, "called back once")
                ctx:done()
            end)
        end)
    end)

    t.async("a join that hears nothing times out once", function(ctx)
        local client, handle = setup()
        local results = {}
        client.voice:join(channel(client), { timeout = 50 }, ctx:wrap(function(err, connection)
            results[#results + 1] = { err, connection }
        end))
        state_update(client)
        ctx:after(120, function()
            t.eq(#results, 1)
            local err = results[1][1]
            t.same(getmetatable(err), errors.RuntimeError)
            t.eq({ err.message, err.path }, { "Timed out waiting for a voice connection", "VoiceManager:join" })
            t.eq(client.voice._pending[GUILD], nil, "the pending join is dropped")
            server_update(client)
            t.eq(#calls_of(handle, "voice_open"), 0, "a late server update opens nothing")
            ctx:done()
        end)
    end)

    t.async("timeout 0 never times out; a ready connection in the same channel is reused", function(ctx)
        local client, handle = setup()
        local results = {}
        client.voice:join(channel(client), { timeout = 0 }, function(err, connection)
            results[#results + 1] = { err, connection }
        end)
        ctx:after(60, function()
            t.eq(#results, 0)
            state_update(client)
            server_update(client)
            ctx:wait_until(function() return #results == 1 end, function()
                local connection = results[1][2]
                local again
                local returned = client.voice:join(channel(client), {}, function(err, reused)
                    again = { err, reused }
                end)
                t.same(returned, connection)
                t.eq(again[1], nil)
                t.same(again[2], connection)
                t.eq(#handle.voice_states, 1, "no second gateway request")
                ctx:done()
            end)
        end)
    end)

    t.async("errors: no guild, no gateway, a failing open", function(ctx)
        local client, handle = setup()
        local err = t.raises(function() client.voice:join("500") end)
        t.eq({ err.name, err.message, err.path }, { "ValidationError", "Voice join requires a guild voice channel", "VoiceManager:join" })
        local given
        client.voice:join("500", {}, function(e) given = e end)
        t.eq(given.message, "Voice join requires a guild voice channel")

        handle.gateway = false
        t.raises(function() client.voice:join(channel(client)) end, "Gateway is not connected")
        t.eq(client.voice._pending[GUILD], nil)
        handle.gateway = true

        handle.voice_open_error = "Voice handshake failed"
        client.voice:join(channel(client), {}, ctx:wrap(function(failure, connection)
            t.eq({ failure, connection }, { "Voice handshake failed", nil })
            t.eq(client.voice:get(GUILD), nil)
            ctx:done()
        end))
        state_update(client)
        server_update(client)
    end)
end)

t.describe("VoiceConnection", function()
    t.async("status changes, destroy and disconnect", function(ctx)
        joined(ctx, function(connection, client, handle)
            local seen = {}
            connection:on("stateChange", function(old, new) seen[#seen + 1] = old.status .. ">" .. new.status end)
            connection:on("destroyed", function() seen[#seen + 1] = "destroyed!" end)
            connection:on("stateChange", function() error("listener failure") end)
            connection:_setStatus("ready")
            t.eq(seen, {}, "an unchanged status emits nothing")
            t.same(connection:destroy(), connection)
            t.eq(seen, { "ready>destroyed", "destroyed!" })
            t.eq(connection.ready, false)
            t.eq(client.voice:get(GUILD), nil)
            t.eq(voice.getVoiceConnection(GUILD), nil)
            t.eq(calls_of(handle, "voice_close")[1][1], GUILD)
            t.eq(#handle.voice_states, 1, "destroy does not tell the gateway")
            local err = t.raises(function() connection:reconnect() end)
            t.eq(err.message, "Cannot reconnect a destroyed voice connection")

            joined(ctx, function(second, client2, handle2)
                second:disconnect()
                t.eq(second.status, "disconnected")
                t.eq(client2.voice:get(GUILD), nil)
                t.eq(handle2.voice_states[#handle2.voice_states],
                    { guild_id = GUILD, channel_id = nil, self_mute = false, self_deaf = false })
                ctx:done()
            end)
        end)
    end)

    t.async("playOpus, playSilence and playFile", function(ctx)
        joined(ctx, function(connection, _, handle)
            t.eq({ connection:playOpus("") }, { nil, "Opus packet is empty" })
            t.eq(connection:playOpus("\1\2\3"), true)
            t.eq(connection.player.status, "playing")
            t.eq(connection:playSilence(), true)
            t.eq(handle.connections[GUILD].frames, { "\1\2\3", "\xF8\xFF\xFE" })
            t.eq(handle.connections[GUILD].speaking, true)
            t.eq({ connection:playFile() }, { nil, "playFile requires a path to raw Opus bytes" })
            local ok, err = connection:playFile("/no/such/file.opus")
            t.eq(ok, nil)
            t.is_type(err, "string")
            ctx:done()
        end)
    end)

    t.async("the receiver maps SSRCs to users and reports speaking turns", function(ctx)
        joined(ctx, function(connection, _, handle)
            local seen = {}
            local receiver = connection.receiver
            receiver:on("start", function(user) seen[#seen + 1] = "start " .. user end)
            receiver:on("end", function(user) seen[#seen + 1] = "end " .. user end)
            receiver:on("speaking", function(user, speaking) seen[#seen + 1] = "speaking " .. tostring(user) .. " " .. tostring(speaking) end)
            receiver:on("packet", function(packet) seen[#seen + 1] = "packet " .. tostring(packet.userId) .. " " .. packet.opus end)
            handle:voice_receive(GUILD, { kind = "speaking", ssrc = 7, userId = "42", speaking = true })
            handle:voice_receive(GUILD, { kind = "packet", ssrc = 7, sequence = 1, timestamp = 960, opus = "op" })
            handle:voice_receive(GUILD, { kind = "speaking", ssrc = 7, userId = "42", speaking = true })
            handle:voice_receive(GUILD, { kind = "speaking", ssrc = 7, userId = "42", speaking = false })
            handle:voice_receive(GUILD, { kind = "packet", ssrc = 8, sequence = 2, timestamp = 0, opus = "x" })
            ctx:after(30, function()
                t.eq(seen, { "speaking 42 true", "start 42", "packet 42 op", "speaking 42 true",
                    "speaking 42 false", "end 42", "packet nil x" })
                t.eq(receiver:subscribe("42"), { userId = "42", receiver = receiver })
                ctx:done()
            end)
        end)
    end)
end)

t.describe("AudioPlayer", function()
    t.async("play follows the native events: playing, idle, error", function(ctx)
        joined(ctx, function(connection, _, handle)
            local player = connection.player
            local statuses, errors_seen, results = {}, {}, {}
            player:on("stateChange", function(_, new) statuses[#statuses + 1] = new.status end)
            player:on("error", function(err) errors_seen[#errors_seen + 1] = err end)
            t.same(player:play(voice.createAudioResource("song.mp3"), function(err)
                results[#results + 1] = err or "done"
            end), player)
            t.eq(handle.players[GUILD].input, "song.mp3")
            t.eq(handle.connections[GUILD].speaking, true)
            handle:player_event(GUILD, "playing")
            handle:player_event(GUILD, "idle")
            ctx:after(20, function()
                t.eq(statuses, { "buffering", "playing", "idle" })
                t.eq(results, { "done" })
                t.eq(handle.connections[GUILD].speaking, false)
                player:play("bad.mp3", function(err) results[#results + 1] = err end)
                handle:player_event(GUILD, "error", "ffmpeg failed (exit status 1)")
                ctx:after(20, function()
                    t.eq(errors_seen, { "ffmpeg failed (exit status 1)" })
                    t.eq(results, { "done", "ffmpeg failed (exit status 1)" })
                    t.eq(player.status, "idle")
                    ctx:done()
                end)
            end)
        end)
    end)

    t.async("pause, unpause, stop and refused plays", function(ctx)
        joined(ctx, function(connection, _, handle)
            local player = connection.player
            t.eq(player:pause(), false, "only a playing player pauses")
            player:play("song.mp3")
            handle:player_event(GUILD, "playing")
            ctx:after(10, function()
                t.eq(player:pause(), true)
                t.eq({ player.status, handle.players[GUILD].paused }, { "paused", true })
                t.eq(player:unpause(), true)
                t.eq({ player.status, handle.players[GUILD].paused }, { "playing", false })
                player:stop()
                t.eq(player.status, "idle")
                t.eq(handle.players[GUILD], nil)
                t.eq(#calls_of(handle, "voice_player_stop") > 0, true)

                t.eq({ player:play("") }, { nil, "createAudioResource requires a file path or http(s) URL" })
                t.eq({ voice.createAudioPlayer():play("a.mp3") }, { nil, "AudioPlayer has no voice connection" })
                t.eq({ voice.createAudioPlayer():playOpus("x") }, { nil, "AudioPlayer has no voice connection" })
                handle.connections[GUILD].ready = false
                local failed
                t.eq({ player:play("a.mp3", function(err) failed = err end) },
                    { nil, "No ready voice connection for this guild" })
                t.eq(failed, "No ready voice connection for this guild")
                t.eq(player.status, "idle")
                ctx:done()
            end)
        end)
    end)
end)

t.describe("entersState", function()
    t.async("waits for a status, times out, and never keeps its listener", function(ctx)
        joined(ctx, function(connection)
            local now
            t.same(voice.entersState(connection, "ready", 1000, function(err, target) now = { err, target } end), connection)
            t.eq(now[1], nil)
            t.same(now[2], connection)

            local player = voice.createAudioPlayer()
            player:_setStatus("buffering")
            local before = listener_count(player, "stateChange")
            voice.entersState(player, "playing", 30, ctx:wrap(function(err, target)
                t.eq({ err.message, err.path, target }, { "Timed out waiting for voice state playing", "entersState", nil })
                t.eq(listener_count(player, "stateChange"), before, "listener removed after a timeout")
                local reached
                voice.entersState(player, "idle", function(e, target2) reached = { e, target2 } end)
                player:_setStatus("idle")
                t.eq(reached[1], nil)
                t.same(reached[2], player)
                t.eq(listener_count(player, "stateChange"), before, "listener removed after success")
                ctx:done()
            end))
        end)
    end)

    t.it("refuses a target that is not a voice object", function()
        local err = t.raises(function() voice.entersState(nil, "ready") end)
        t.eq(err.message, "entersState requires a voice connection or audio player")
        local given
        t.eq(voice.entersState("x", "ready", 10, function(e) given = e end), nil)
        t.eq(given.name, "ValidationError")
    end)
end)

t.describe("joinVoiceChannel", function()
    local forms = {
        { name = "ids and a client", make = function(client) return { channelId = VOICE_CHANNEL, guildId = GUILD, client = client, selfMute = true } end },
        { name = "snake case and an adapter creator", make = function(client)
            local guild = client.guilds:get(GUILD)
            return { channel_id = VOICE_CHANNEL, guild_id = GUILD, adapterCreator = guild:voiceAdapterCreator(), guild = guild, self_mute = true }
        end },
        { name = "options completed by extra", make = function(client) return { channelId = VOICE_CHANNEL, selfMute = true }, { guildId = GUILD, client = client } end },
        { name = "a channel with join", make = function(client) return channel(client), { selfMute = true } end },
    }
    t.async_cases("forms", forms, function(ctx, case)
        local client, handle = setup()
        local options, extra = case.make(client)
        joinVoiceChannel(options, extra, ctx:wrap(function(err, connection)
            t.eq(err, nil)
            t.eq(connection.channelId, VOICE_CHANNEL)
            t.eq(handle.voice_states[1], { guild_id = GUILD, channel_id = VOICE_CHANNEL, self_mute = true, self_deaf = false })
            ctx:done()
        end))
        state_update(client)
        server_update(client)
    end)

    t.it("needs a client", function()
        local err = t.raises(function() joinVoiceChannel({ channelId = "1", guildId = "2" }) end)
        t.eq(err.message, "joinVoiceChannel requires a client or adapterCreator")
        local given
        t.eq(joinVoiceChannel({ channelId = "1", guildId = "2" }, function(e) given = e end), nil)
        t.eq(given.name, "RuntimeError")
    end)
end)

t.run()
