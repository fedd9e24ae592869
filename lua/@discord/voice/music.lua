-- Music sessions: one per guild, with a queue of tracks, the current track, the connection and
-- its audio player, and the text channel where announcements go. Tracks come from the search
-- module; each time the player turns idle the next queued track starts and is announced.
--
-- Announcements carry third-party text (titles, error texts), so they are sent with allowed
-- mentions that parse nothing: a title saying "@everyone" pings nobody.

local Music = {}

local sessions = {}

local function voice()
    return require("@discord/voice")
end

local function search_module()
    return require("@discord/voice/search")
end

local function runtime()
    local ok, rt = pcall(require, "runtime")
    return ok and type(rt) == "table" and rt or nil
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

-- A field of a structure, calling it when it is a method (message.guild, member.voice, ...).
local function get(object, key)
    if type(object) ~= "table" then
        return nil
    end
    local value = object[key]
    if type(value) == "function" then
        local ok, result = pcall(value, object)
        return ok and result or nil
    end
    return value
end

local function guild_id_of(guild)
    if type(guild) ~= "table" then
        return text(guild)
    end
    local nested = get(guild, "guild")
    return text(guild.guildId) or text(guild.guild_id)
        or (type(nested) == "table" and text(nested.id) or nil) or text(guild.id)
end

local function call(callback, ...)
    if type(callback) == "function" then
        callback(...)
    end
end

local function later(fn)
    local rt = runtime()
    if rt and rt.setTimeout then
        rt.setTimeout(fn, 0)
    else
        fn()
    end
end

local function title_of(track)
    return (type(track) == "table" and text(track.title)) or "Unknown"
end

---------------------------------------------------------------------------------------------------
-- Texts
---------------------------------------------------------------------------------------------------

local function format_duration(seconds)
    seconds = tonumber(seconds)
    if seconds == nil or seconds < 0 or seconds ~= seconds then
        return nil
    end
    local total = math.floor(seconds)
    if total >= 3600 then
        return string.format("%d:%02d:%02d", total // 3600, (total % 3600) // 60, total % 60)
    end
    return string.format("%d:%02d", total // 60, total % 60)
end
Music.formatDuration = format_duration

function Music.nowPlayingEmbed(track, extra)
    track = type(track) == "table" and track or {}
    extra = type(extra) == "table" and extra or {}
    local EmbedBuilder = require("discord.embed")
    local Colors = require("discord.enums").Colors
    local embed = EmbedBuilder.new()
        :setTitle(extra.title or "Now playing")
        :setDescription("**" .. title_of(track) .. "**")
        :setColor(Colors.Blurple)
    local fields = {}
    if text(track.author) then
        fields[#fields + 1] = { name = "Artist", value = track.author, inline = true }
    end
    local duration = format_duration(track.duration)
    if duration then
        fields[#fields + 1] = { name = "Duration", value = duration, inline = true }
    end
    if text(track.requestedBy) then
        fields[#fields + 1] = { name = "Requested by", value = track.requestedBy, inline = true }
    end
    if #fields > 0 then
        embed:addFields(fields)
    end
    if text(track.webpage) then
        embed:setURL(track.webpage)
    end
    if text(track.thumbnail) then
        embed:setThumbnail(track.thumbnail)
    end
    return embed
end

function Music.queueLines(guild)
    local session = Music.get(guild)
    local lines = {}
    if session == nil then
        return lines
    end
    if session.current ~= nil then
        lines[#lines + 1] = "**Now:** " .. title_of(session.current)
    end
    for index, track in ipairs(session.queue) do
        lines[#lines + 1] = index .. ". " .. title_of(track)
    end
    return lines
end

function Music.queueEmbed(guild)
    local lines = Music.queueLines(guild)
    if #lines == 0 then
        return nil, "The queue is empty."
    end
    local EmbedBuilder = require("discord.embed")
    local Colors = require("discord.enums").Colors
    return EmbedBuilder.new():setTitle("Queue"):setDescription(table.concat(lines, "\n"))
        :setColor(Colors.Blurple)
end

local function announce(session, message)
    local channel = session.textChannel
    if type(channel) ~= "table" or type(channel.send) ~= "function" then
        return
    end
    local options = type(message) == "table" and message or { content = message }
    options.allowedMentions = { parse = {} }
    local ok, err = pcall(channel.send, channel, options)
    if not ok then
        local rt = runtime()
        if rt and rt.log then
            rt.log("error", "discord", "music announcement failed: " .. tostring(err))
        end
    end
end

---------------------------------------------------------------------------------------------------
-- Sessions
---------------------------------------------------------------------------------------------------

function Music.get(guild)
    local guildId = guild_id_of(guild)
    return guildId and sessions[guildId] or nil
end
Music.session = Music.get

function Music.current(guild)
    local session = Music.get(guild)
    return session and session.current or nil
end

function Music.voiceChannel(member)
    local state = get(member, "voice")
    if type(state) ~= "table" then
        return nil
    end
    local channel = get(state, "channel")
    return type(channel) == "table" and channel or nil
end
Music.memberVoiceChannel = Music.voiceChannel

local function busy(session)
    if session.current ~= nil then
        return true
    end
    local status = session.player and session.player.status
    return status == "playing" or status == "buffering" or status == "paused"
end

-- Starts the first queued track; a track that cannot start is announced and the next is tried.
local function start_next(session, announce_start)
    while true do
        if session.stopped then
            session.stopped = false
            session.current = nil
            return
        end
        local track = table.remove(session.queue, 1)
        if track == nil then
            -- Nothing is left: the finished track is no longer current, so the next play starts
            -- at once instead of queueing behind it.
            session.current = nil
            return
        end
        session.current = track
        session.starting = true
        local ok, err = session.player:play(voice().createAudioResource(track.url))
        session.starting = false
        if ok then
            if announce_start then
                announce(session, { embeds = { Music.nowPlayingEmbed(track) } })
            end
            return
        end
        session.current = nil
        announce(session, "Could not play **" .. title_of(track) .. "**: " .. tostring(err))
    end
end

local function attach(session, connection)
    session.connection = connection
    if session.player == nil then
        session.player = voice().createAudioPlayer()
    end
    connection:subscribe(session.player)
    if not session.bound then
        session.bound = true
        -- A failing track turns the player idle and then reports the error: the error is
        -- announced at once and the idle event starts the next track after it, once.
        session.player:on("idle", function()
            if session.starting then
                return
            end
            later(function()
                if sessions[session.guildId] == session or session.stopped then
                    start_next(session, true)
                end
            end)
        end)
        session.player:on("error", function(err)
            announce(session, "Playback error: " .. tostring(err))
        end)
    end
end

local function session_for(guildId)
    local session = sessions[guildId]
    if session == nil then
        session = { guildId = guildId, queue = {}, current = nil, stopped = false, bound = false }
        sessions[guildId] = session
    end
    return session
end

local function user_text(user)
    if type(user) ~= "table" then
        return nil
    end
    return text(get(user, "tag")) or text(user.globalName) or text(user.global_name)
        or text(user.username)
end

-- What a command hands over: a message or interaction (context), or a request table with
-- query, client, member, requestedBy, textChannel, voiceChannel and onStatus.
local function resolve_request(context, query)
    local request = {}
    if type(context) == "table" and context.query ~= nil and query == nil then
        request = context
        query = request.query
        context = request.message or request.interaction or request
    elseif type(query) == "table" then
        request = query
        query = request.query
    end
    local guild = get(context, "guild")
    local client = request.client or get(context, "client")
        or (type(guild) == "table" and guild.client or nil)
    local member = request.member or get(context, "member")
    return {
        query = query,
        context = context,
        client = client,
        member = member,
        requester = text(request.requestedBy) or user_text(get(context, "author"))
            or user_text(get(context, "user")),
        textChannel = request.textChannel or get(context, "channel"),
        voiceChannel = request.voiceChannel or Music.voiceChannel(member),
        onStatus = request.onStatus,
    }
end

local function join_resolved(resolved, channel, callback)
    if type(channel) ~= "table" or type(channel.join) ~= "function" then
        channel = resolved.voiceChannel
    end
    if type(channel) ~= "table" or type(channel.join) ~= "function" then
        return call(callback, "Join a voice channel first.")
    end
    local guildId = guild_id_of(channel)
    if guildId == nil then
        return call(callback, "That voice channel has no guild.")
    end
    local session = session_for(guildId)
    if resolved.textChannel ~= nil then
        session.textChannel = resolved.textChannel
    end
    local client = resolved.client or channel.client
    local handle = type(client) == "table" and client._handle or nil
    local channelId = text(channel.id)
    local function usable(connection)
        return type(connection) == "table" and connection.ready and connection.channelId == channelId
            and handle ~= nil and handle:voice_ready(guildId) == true
    end
    local manager = type(client) == "table" and client.voice or nil
    local candidates = { session.connection, manager and manager:get(guildId) or nil }
    for _, connection in pairs(candidates) do
        if usable(connection) then
            attach(session, connection)
            return call(callback, nil, session)
        end
    end
    local ok, err = pcall(channel.join, channel, { timeout = 20000 }, function(failure, connection)
        if failure ~= nil then
            return call(callback, failure)
        end
        attach(session, connection)
        call(callback, nil, session)
    end)
    if not ok then
        call(callback, err)
    end
end

function Music.join(context, channelOrCallback, callback)
    if type(channelOrCallback) == "function" then
        channelOrCallback, callback = nil, channelOrCallback
    end
    local resolved = resolve_request(context, nil)
    return join_resolved(resolved, channelOrCallback, callback)
end

function Music.ensureJoined(client, voiceChannel, callback)
    return Music.join({ client = client, voiceChannel = voiceChannel }, voiceChannel, callback)
end

function Music.search(query, callback, onStatus)
    return search_module().resolve(query, callback, onStatus)
end

function Music.play(context, query, callback)
    if type(query) == "function" and callback == nil then
        query, callback = nil, query
    end
    local resolved = resolve_request(context, query)
    if type(resolved.voiceChannel) ~= "table" then
        return call(callback, "Join a voice channel first.")
    end
    join_resolved(resolved, nil, function(err, session)
        if err ~= nil then
            return call(callback, err)
        end
        search_module().resolve(resolved.query, function(failure, track)
            if failure ~= nil then
                return call(callback, failure)
            end
            track.requestedBy = resolved.requester
            if busy(session) then
                session.queue[#session.queue + 1] = track
                local position = #session.queue
                return call(callback, nil, {
                    queued = true,
                    track = track,
                    position = position,
                    message = "Queued **" .. title_of(track) .. "** (#" .. position .. ")",
                })
            end
            session.stopped = false
            session.current = track
            session.starting = true
            local ok, playError = session.player:play(voice().createAudioResource(track.url))
            session.starting = false
            if not ok then
                session.current = nil
                return call(callback, playError)
            end
            call(callback, nil, {
                queued = false,
                track = track,
                message = "Playing **" .. title_of(track) .. "**",
            })
        end, resolved.onStatus)
    end)
end

function Music.pause(guild)
    local session = Music.get(guild)
    if session == nil or session.player == nil or session.current == nil then
        return nil, "Nothing is playing"
    end
    session.player:pause()
    return session
end

function Music.resume(guild)
    local session = Music.get(guild)
    local status = session and session.player and session.player.status
    if status ~= "paused" and status ~= "autopaused" then
        return nil, "Nothing is paused"
    end
    session.player:unpause()
    return session
end

function Music.skip(guild)
    local session = Music.get(guild)
    if session == nil or session.player == nil
        or (session.current == nil and #session.queue == 0) then
        return nil, "Nothing is playing"
    end
    local skipped = session.current
    session.player:stop()
    return skipped
end

function Music.stop(guild)
    local session = Music.get(guild)
    if session == nil then
        return nil, "Nothing is playing"
    end
    session.queue = {}
    session.current = nil
    session.stopped = true
    if session.player ~= nil then
        session.player:stop()
    end
    return session
end

function Music.leave(guild)
    local session = Music.get(guild)
    if session ~= nil then
        Music.stop(guild)
        if session.connection ~= nil then
            session.connection:disconnect()
        end
        sessions[session.guildId] = nil
    end
    return true
end

return Music
