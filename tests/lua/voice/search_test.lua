-- Track search through the fake yt-dlp (tests/fakes/bin, first on PATH for this test; see
-- tests/CMakeLists.txt). Invidious instances point at a closed loopback port, so nothing leaves
-- the machine; the Invidious fallback itself is tested end to end in tests/cli/voice.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local search = require("@discord/voice/search")

local ARGS = "--ignore-config | --no-warnings | --no-playlist | --dump-json | -f | bestaudio/best | -- | "

t.describe("resolve", function()
    t.it("plays a direct audio URL at once, without yt-dlp", function()
        local result
        search.resolve("  https://cdn.example/Song.MP3?sig=1 ", function(err, track) result = { err, track } end)
        t.eq(result, { nil, { title = "https://cdn.example/Song.MP3?sig=1", url = "https://cdn.example/Song.MP3?sig=1",
            webpage = "https://cdn.example/Song.MP3?sig=1" } })
    end)

    t.cases("needs a text", { { input = "" }, { input = "  \t" }, { name = "nil" } }, function(case)
        local result
        search.resolve(case.input, function(err) result = err end)
        t.eq(result, "Search text or a URL is required")
    end)

    local cases = {
        { name = "a text search passes -- before its target", query = " -never gonna ",
          want = { title = ARGS .. "ytsearch1:-never gonna", url = "https://media.example/stream.webm",
                   webpage = "https://video.example/watch?v=x", duration = 215, author = "Uploader" } },
        { name = "a URL target", query = "https://video.example/watch?v=abc",
          want = { title = ARGS .. "https://video.example/watch?v=abc", url = "https://media.example/stream.webm",
                   webpage = "https://video.example/watch?v=x", duration = 215, author = "Uploader" } },
        { name = "entries after log lines", query = "entries please",
          want = { title = "First entry", url = "https://media.example/entry.webm",
                   webpage = "https://video.example/watch?v=entry", duration = 3725,
                   author = "Entry uploader", thumbnail = "https://img.example/entry.jpg" } },
        { name = "requested_downloads", query = "https://video.example/downloads",
          want = { title = "Full title", url = "https://media.example/download.m4a",
                   webpage = "https://video.example/original", duration = 59.5, author = "A channel" } },
        { name = "no stream", query = "https://video.example/nourl", err = "yt-dlp did not return an audio stream" },
        { name = "a failing URL is not searched elsewhere", query = "https://video.example/fail",
          err = "Could not extract audio from that URL." },
        { name = "output beyond the cap", query = "https://video.example/huge", err = "yt-dlp output too large" },
    }
    t.async_cases("through yt-dlp", cases, function(ctx, case)
        local statuses = {}
        search.resolve(case.query, ctx:wrap(function(err, track)
            t.eq(err, case.err)
            t.eq(track, case.want)
            local trimmed = case.query:gsub("^%s+", ""):gsub("%s+$", "")
            t.eq(statuses, { "Searching **" .. trimmed .. "** …" })
            ctx:done()
        end), function(status) statuses[#statuses + 1] = status end)
    end, { timeout = 20000 })
end)

t.describe("instances", function()
    t.it("come from KILN_INVIDIOUS_INSTANCES", function()
        t.eq(search.instances(), { "http://127.0.0.1:9" })
    end)
    t.it("percent-encoding keeps only unreserved bytes", function()
        t.eq(search.percentEncode("a-b_c.d~e f&g/ü"), "a-b_c.d~e%20f%26g%2F%C3%BC")
    end)
end)

t.run()
