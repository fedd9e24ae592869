-- Music sessions on the fake handle: play, queue, idle-driven advance, skip, stop, errors, and
-- announcements that mention nobody.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")

local Music = require("@discord/voice/music")
local json = require("json")

local GUILD = "100000000000000001"
local TEXT_CHANNEL = "500000000000000001"
local VOICE_CHANNEL = "500000000000000002"
local BOT = "900000000000000001"
local ONE = "https://media.example/one.mp3"
local TWO = "https://media.example/@everyone.mp3"
local THREE = "https://media.example/three.ogg"
local FOUR = "https://media.example/four.wav"

local function setup()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client)
    handle.gateway = true
    return client, handle
end

local function inputs(handle)
    local list = {}
    for _, call in ipairs(handle.calls) do
        if call.method == "voice_play_file" then
            list[#list + 1] = call.args[2]
        end
    end
    return list
end

-- The messages sent to the text channel, decoded from the wire.
local function announcements(handle)
    local list = {}
    for _, call in ipairs(handle.rest_calls) do
        if call.method == "POST" and call.path == "/channels/" .. TEXT_CHANNEL .. "/messages" then
            list[#list + 1] = json.decode(call.wire)
        end
    end
    return list
end

t.describe("texts", function()
    t.it("nowPlayingEmbed", function()
        local embed = Music.nowPlayingEmbed({ title = "Song", author = "Artist", duration = 3725,
            requestedBy = "someone", webpage = "https://video.example/w", thumbnail = "https://img.example/t.jpg" })
        t.eq(embed:toJSON(), {
            title = "Now playing", description = "**Song**", color = 0x5865F2,
            url = "https://video.example/w", thumbnail = { url = "https://img.example/t.jpg" },
            fields = {
                { name = "Artist", value = "Artist", inline = true },
                { name = "Duration", value = "1:02:05", inline = true },
                { name = "Requested by", value = "someone", inline = true },
            },
        })
        local plain = Music.nowPlayingEmbed({ duration = 59.5 }, { title = "Up next" }):toJSON()
        t.eq({ plain.title, plain.description, plain.fields[1].value }, { "Up next", "**Unknown**", "0:59" })
    end)

    t.cases("durations", {
        { input = 0, want = "0:00" }, { input = 61, want = "1:01" }, { input = 3599, want = "59:59" },
        { input = 3600, want = "1:00:00" }, { input = -1, want = nil }, { input = "x", want = nil },
    }, function(case)
        t.eq(Music.formatDuration(case.input), case.want)
    end)

    t.it("an empty queue", function()
        t.eq(Music.queueLines("nope"), {})
        t.eq({ Music.queueEmbed("nope") }, { nil, "The queue is empty." })
        t.eq({ Music.pause("nope") }, { nil, "Nothing is playing" })
        t.eq({ Music.resume("nope") }, { nil, "Nothing is paused" })
        t.eq({ Music.skip("nope") }, { nil, "Nothing is playing" })
        t.eq({ Music.stop("nope") }, { nil, "Nothing is playing" })
    end)
end)

t.describe("a session", function()
    t.async("plays, queues, advances on idle, skips, reports errors and stops", function(ctx)
        local client, handle = setup()
        local voiceChannel = client.channels:get(VOICE_CHANNEL)
        local textChannel = client.channels:get(TEXT_CHANNEL)
        local function request(query)
            return { query = query, client = client, voiceChannel = voiceChannel,
                textChannel = textChannel, requestedBy = "someone" }
        end
        -- A message-shaped context: the member's voice state names the channel.
        local message = {
            client = client, channel = textChannel, author = { username = "bob" },
            member = { voice = function() return { channel = function() return voiceChannel end } end },
        }
        local steps = {}

        steps[1] = function()
            Music.play(request(ONE), ctx:wrap(function(err, result)
                t.eq(err, nil)
                t.eq({ result.queued, result.message, result.track.requestedBy },
                    { false, "Playing **" .. ONE .. "**", "someone" })
                t.eq(inputs(handle), { ONE })
                t.eq(announcements(handle), {}, "the caller shows the first message")
                steps[2]()
            end))
            -- The gateway answers the join.
            kit.dispatch(client, "voiceStateUpdate", { guild_id = GUILD, channel_id = VOICE_CHANNEL,
                user_id = BOT, session_id = "s" }, "VOICE_STATE_UPDATE")
            kit.dispatch(client, "voiceServerUpdate", { guild_id = GUILD, token = "tok",
                endpoint = "voice.example" }, "VOICE_SERVER_UPDATE")
        end

        steps[2] = function()
            Music.play(message, TWO, ctx:wrap(function(err, result)
                t.eq(err, nil)
                t.eq({ result.queued, result.position, result.message, result.track.requestedBy },
                    { true, 1, "Queued **" .. TWO .. "** (#1)", "bob" })
                Music.play(request(THREE), ctx:wrap(function(_, third)
                    t.eq(third.message, "Queued **" .. THREE .. "** (#2)")
                    t.eq(Music.queueLines(GUILD), { "**Now:** " .. ONE, "1. " .. TWO, "2. " .. THREE })
                    t.eq(#handle.voice_states, 1, "the ready connection is reused")
                    handle:player_event(GUILD, "playing")
                    handle:player_event(GUILD, "idle")
                    ctx:after(30, steps[3])
                end))
            end))
        end

        steps[3] = function()
            t.eq(inputs(handle), { ONE, TWO })
            t.eq(Music.current(GUILD).url, TWO)
            local sent = announcements(handle)
            t.eq(#sent, 1)
            t.eq(sent[1].allowed_mentions, { parse = {} })
            t.eq(sent[1].embeds[1].description, "**" .. TWO .. "**")
            t.eq(sent[1].embeds[1].title, "Now playing")
            handle:player_event(GUILD, "playing")
            ctx:after(10, function()
                t.eq(Music.pause(GUILD), Music.get(GUILD))
                t.eq(handle.players[GUILD].paused, true)
                t.eq(Music.resume(GUILD), Music.get(GUILD))
                t.eq(handle.players[GUILD].paused, false)
                t.eq(Music.skip(GUILD).url, TWO)
                ctx:after(30, steps[4])
            end)
        end

        steps[4] = function()
            t.eq(inputs(handle), { ONE, TWO, THREE }, "skip started the next track")
            handle:player_event(GUILD, "error", "ffmpeg failed (exit status 1)")
            ctx:after(30, steps[5])
        end

        steps[5] = function()
            t.eq(inputs(handle), { ONE, TWO, THREE }, "nothing left to start")
            local sent = announcements(handle)
            t.eq(sent[#sent].content, "Playback error: ffmpeg failed (exit status 1)")
            t.eq(sent[#sent].allowed_mentions, { parse = {} })
            t.eq(Music.current(GUILD), nil)
            Music.play(request(FOUR), ctx:wrap(function(err, result)
                t.eq({ err, result.queued }, { nil, false })
                Music.play(request(ONE), function() end)
                t.eq(#Music.get(GUILD).queue, 1)
                t.same(Music.stop(GUILD), Music.get(GUILD))
                ctx:after(30, steps[6])
            end))
        end

        steps[6] = function()
            local session = Music.get(GUILD)
            t.eq({ session.current, #session.queue, session.stopped }, { nil, 0, false })
            t.eq(inputs(handle), { ONE, TWO, THREE, FOUR }, "the idle after stop starts nothing")
            t.eq(Music.leave(GUILD), true)
            t.eq(Music.get(GUILD), nil)
            t.eq(handle.voice_states[#handle.voice_states].channel_id, nil, "left the channel")
            ctx:done()
        end

        steps[1]()
    end)

    t.async("tracks that cannot start are announced and skipped", function(ctx)
        local client, handle = setup()
        local textChannel = client.channels:get(TEXT_CHANNEL)
        local voiceChannel = client.channels:get(VOICE_CHANNEL)
        Music.join({ query = "x", client = client, textChannel = textChannel }, voiceChannel, ctx:wrap(function(err, session)
            t.eq(err, nil)
            session.queue = { { title = "@everyone song", url = TWO }, { title = "Fine", url = THREE } }
            handle.connections[GUILD].ready = false
            session.player:_setStatus("playing")
            session.player:_setStatus("idle")
            ctx:after(30, function()
                local sent = announcements(handle)
                t.eq(#sent, 2)
                t.eq(sent[1].content, "Could not play **@everyone song**: No ready voice connection for this guild")
                t.eq(sent[1].allowed_mentions, { parse = {} })
                t.eq(sent[2].content, "Could not play **Fine**: No ready voice connection for this guild")
                t.eq(Music.current(GUILD), nil)
                Music.leave(GUILD)
                ctx:done()
            end)
        end))
        kit.dispatch(client, "voiceStateUpdate", { guild_id = GUILD, channel_id = VOICE_CHANNEL,
            user_id = BOT, session_id = "s" }, "VOICE_STATE_UPDATE")
        kit.dispatch(client, "voiceServerUpdate", { guild_id = GUILD, token = "tok",
            endpoint = "voice.example" }, "VOICE_SERVER_UPDATE")
    end)

    t.async("play without a voice channel", function(ctx)
        Music.play({ query = "x" }, nil, ctx:wrap(function(err)
            t.eq(err, "Join a voice channel first.")
            ctx:done()
        end))
    end)
end)

t.run()
