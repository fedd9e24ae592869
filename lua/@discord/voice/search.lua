-- Track search: a search text or a URL becomes a playable track. Direct audio URLs are played as
-- they are; everything else goes through the yt-dlp tool ("ytsearch1:" for a text), and a text
-- search falls back to Invidious instances when yt-dlp fails.
--
-- yt-dlp gets "--" before its target, so a target is never read as an option. Its output is
-- collected up to a cap, and the process is killed after 90 s. Invidious instances default to
-- public ones; KILN_INVIDIOUS_INSTANCES (comma-separated base URLs) replaces them, plain http
-- being accepted only for loopback hosts.

local search = {}

local AUDIO_EXTENSIONS = { ".mp3", ".ogg", ".wav", ".flac", ".m4a", ".webm", ".aac", ".opus" }
local POLL_MS = 80
local KILL_AFTER_MS = 90000
local OUTPUT_LIMIT = 16 * 1024 * 1024
local READS_PER_POLL = 64
local HTTP_TIMEOUT_MS = 15000
local DEFAULT_INSTANCES = {
    "https://inv.nadeko.net",
    "https://invidious.nerdvpn.de",
    "https://yewtu.be",
}
local WATCH_URL = "https://www.youtube.com/watch?v="
local HEADERS = { ["Accept"] = "application/json", ["User-Agent"] = "Ravelin-music/1.0" }
local NO_SEARCH = "Could not search YouTube. Install yt-dlp with Ravelin-Setup.exe, or paste a "
    .. "direct audio URL."

local function runtime()
    local ok, rt = pcall(require, "runtime")
    return ok and type(rt) == "table" and rt or nil
end

local function json()
    return require("json")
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

local function trim(value)
    return (value:gsub("^%s+", ""):gsub("%s+$", ""))
end

local function percent_encode(value)
    return (tostring(value):gsub("[^%w%-_%.~]", function(byte)
        return string.format("%%%02X", byte:byte())
    end))
end
search.percentEncode = percent_encode

local function is_http_url(value)
    local scheme = value:match("^(%a[%w+.-]*)://")
    scheme = scheme and scheme:lower()
    return scheme == "http" or scheme == "https"
end

local function has_audio_extension(url)
    local lowered = url:lower()
    for _, extension in ipairs(AUDIO_EXTENSIONS) do
        if lowered:find(extension, 1, true) then
            return true
        end
    end
    return false
end

---------------------------------------------------------------------------------------------------
-- Invidious
---------------------------------------------------------------------------------------------------

local function is_loopback_host(host)
    host = host:lower()
    return host == "localhost" or host == "[::1]" or host:match("^127%.%d+%.%d+%.%d+$") ~= nil
end

-- The instances to ask, in order: KILN_INVIDIOUS_INSTANCES when set, else the defaults.
function search.instances()
    local configured = os.getenv("KILN_INVIDIOUS_INSTANCES")
    if configured == nil or not configured:find("%S") then
        return table.move(DEFAULT_INSTANCES, 1, #DEFAULT_INSTANCES, 1, {})
    end
    local list = {}
    for entry in configured:gmatch("[^,]+") do
        local base = trim(entry):gsub("/+$", "")
        local scheme, host = base:match("^(%a+)://([^/:]+)")
        scheme = scheme and scheme:lower()
        if host == nil and scheme == "http" then
            host = base:match("^%a+://(%[[^%]]+%])")
        end
        if scheme == "https" or (scheme == "http" and host ~= nil and is_loopback_host(host)) then
            list[#list + 1] = base
        end
    end
    return list
end

local function decode_json(body)
    if type(body) ~= "string" then
        return nil
    end
    local ok, value = pcall(json().decode, body)
    return ok and type(value) == "table" and value or nil
end

local function best_audio_format(video)
    local formats = video.adaptiveFormats or video.adaptive_formats
    if type(formats) ~= "table" then
        return nil
    end
    local best, best_rate
    for _, format in ipairs(formats) do
        local kind = type(format) == "table" and (format.type or format.mimeType)
        if type(kind) == "string" and kind:find("audio", 1, true) and text(format.url) then
            local rate = tonumber(format.bitrate) or 0
            if best == nil or rate > best_rate then
                best, best_rate = format, rate
            end
        end
    end
    return best
end

local function invidious_track(video, result, videoId)
    local format = best_audio_format(video)
    if format == nil then
        return nil, "No audio stream on that video"
    end
    local thumbnails = video.videoThumbnails
    local thumbnail = type(thumbnails) == "table" and type(thumbnails[1]) == "table"
        and text(thumbnails[1].url) or nil
    return {
        title = text(video.title) or text(result.title) or videoId,
        url = format.url,
        webpage = WATCH_URL .. percent_encode(videoId),
        duration = tonumber(video.lengthSeconds) or tonumber(result.lengthSeconds),
        author = text(video.author) or text(result.author),
        thumbnail = thumbnail,
    }
end

local function search_invidious(query, callback)
    local http = require("http")
    local instances = search.instances()
    local rt = runtime()
    local function try(index)
        local base = instances[index]
        if base == nil then
            return callback(NO_SEARCH)
        end
        local function next_instance(reason)
            if rt and rt.log and reason then
                rt.log("debug", "discord", "Invidious " .. base .. ": " .. reason)
            end
            try(index + 1)
        end
        http.request({
            method = "GET",
            url = base .. "/api/v1/search?type=video&q=" .. percent_encode(query),
            headers = HEADERS,
            timeout = HTTP_TIMEOUT_MS,
        }, function(err, response)
            if err ~= nil or type(response) ~= "table" or response.status ~= 200 then
                return next_instance(err or ("search failed (" .. tostring(response and response.status) .. ")"))
            end
            local results = decode_json(response.body)
            local result
            for _, item in ipairs(results or {}) do
                if type(item) == "table" and text(item.videoId) then
                    result = item
                    break
                end
            end
            if result == nil then
                return next_instance("no video found")
            end
            local videoId = text(result.videoId)
            http.request({
                method = "GET",
                url = base .. "/api/v1/videos/" .. percent_encode(videoId),
                headers = HEADERS,
                timeout = HTTP_TIMEOUT_MS,
            }, function(videoError, videoResponse)
                if videoError ~= nil or type(videoResponse) ~= "table" or videoResponse.status ~= 200 then
                    return next_instance(videoError or ("Invidious video failed ("
                        .. tostring(videoResponse and videoResponse.status) .. ")"))
                end
                local track, problem = invidious_track(decode_json(videoResponse.body) or {}, result,
                    videoId)
                if track == nil then
                    return next_instance(problem)
                end
                callback(nil, track)
            end)
        end)
    end
    try(1)
end

---------------------------------------------------------------------------------------------------
-- yt-dlp
---------------------------------------------------------------------------------------------------

-- The first JSON table in yt-dlp's output: from the first "{" or "[" of the whole text, else of
-- any single line (log lines may come first).
local function first_json(output)
    local function from_bracket(chunk)
        local start = chunk:find("[{%[]")
        return start and decode_json(chunk:sub(start)) or nil
    end
    local whole = from_bracket(output)
    if whole ~= nil then
        return whole
    end
    for line in output:gmatch("[^\n]+") do
        local value = from_bracket(line)
        if value ~= nil then
            return value
        end
    end
    return nil
end

local function track_from(data, target)
    local item = data
    if type(data.entries) == "table" and type(data.entries[1]) == "table" then
        item = data.entries[1]
    end
    local url = text(item.url)
    if url == nil and type(item.requested_downloads) == "table"
        and type(item.requested_downloads[1]) == "table" then
        url = text(item.requested_downloads[1].url)
    end
    if url == nil then
        return nil, "yt-dlp did not return an audio stream"
    end
    return {
        title = text(item.title) or text(item.fulltitle) or text(target) or "Unknown track",
        url = url,
        webpage = text(item.webpage_url) or text(item.original_url),
        duration = tonumber(item.duration),
        author = text(item.uploader) or text(item.channel) or text(item.artist),
        thumbnail = text(item.thumbnail),
    }
end

-- Runs yt-dlp on the target and hands (err, track) to done.
local function run_ytdlp(target, done)
    local rt = runtime()
    if rt == nil or type(rt.spawnProcess) ~= "function" then
        return done("yt-dlp is not available")
    end
    local process, startError = rt.spawnProcess({
        file = "yt-dlp",
        args = { "--ignore-config", "--no-warnings", "--no-playlist", "--dump-json", "-f",
            "bestaudio/best", "--", target },
    })
    if process == nil then
        return done(startError or "yt-dlp is not available")
    end
    local lines, size = {}, 0
    local waited = 0
    -- Takes the lines waiting now. A read hands out one complete line; a long line arrives over
    -- several reads, so a few empty reads are allowed before the wait for the next poll.
    local function collect()
        local misses = 0
        while true do
            local line = process:read(0)
            if line == nil then
                misses = misses + 1
                if misses > READS_PER_POLL then
                    return true
                end
                goto continue
            end
            size = size + #line + 1
            if size > OUTPUT_LIMIT then
                return false
            end
            lines[#lines + 1] = line
            ::continue::
        end
    end
    local function poll()
        if not collect() then
            process:kill()
            return done("yt-dlp output too large", true)
        end
        if process:running() and waited < KILL_AFTER_MS then
            waited = waited + POLL_MS
            rt.setTimeout(poll, POLL_MS)
            return
        end
        if process:running() then
            process:kill()
        end
        if not collect() then
            return done("yt-dlp output too large", true)
        end
        process:kill()
        local data = first_json(table.concat(lines, "\n"))
        if data == nil then
            return done(nil)
        end
        local track, problem = track_from(data, target)
        if track == nil then
            return done(problem)
        end
        done(nil, false, track)
    end
    rt.setTimeout(poll, 0)
end

---------------------------------------------------------------------------------------------------
-- Entry
---------------------------------------------------------------------------------------------------

function search.resolve(query, callback, onStatus)
    callback = type(callback) == "function" and callback or function() end
    if type(query) ~= "string" or not query:find("%S") then
        return callback("Search text or a URL is required")
    end
    query = trim(query)
    local url = is_http_url(query)
    if url and has_audio_extension(query) then
        return callback(nil, { title = query, url = query, webpage = query })
    end
    local target = url and query or ("ytsearch1:" .. query)

    local function start()
        if type(onStatus) == "function" then
            pcall(onStatus, "Searching **" .. query .. "** …")
        end
        run_ytdlp(target, function(err, final, track)
            if track ~= nil then
                return callback(nil, track)
            end
            if final then
                return callback(err)
            end
            if url then
                return callback(err or "Could not extract audio from that URL.")
            end
            search_invidious(query, callback)
        end)
    end

    local rt = runtime()
    if rt and type(rt.ensureVoiceTools) == "function" then
        rt.ensureVoiceTools(function() start() end)
    else
        start()
    end
end

return search
