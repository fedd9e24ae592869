// The client handle's voice methods as scripts see them, run by the built rvl against the fake
// voice server (tests/fakes/discord-voice.js) over TLS: opening, sending, listening, closing,
// how failures reach the voice_open callback and the log, and the players that play files
// through a connection (with the fake ffmpeg of tests/fakes/bin).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/run_process.hpp"
#include "unit/voice/fake_voice_server.hpp"

namespace kiln {
namespace {

using test::FakeVoiceServer;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using test::contains;

// Counts overlapping occurrences, because each search restarts one character after the previous
// hit rather than after its end: in "aaa", "aa" is found at 0 and at 1, so the count is 2.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Runs Lua `source` with VOICE_BASE set to the fake's "127.0.0.1:PORT" and `env` added.
ProcessResult run_voice_script(const FakeVoiceServer& server, const std::string& source,
                               const std::map<std::string, std::string>& env = {}) {
    // The script file is the shared prelude plus `source`, so every test script can use `native`,
    // `runtime` and `options(scenario)`, which points the endpoint at the fake's scenario and
    // fixes guild 42, user 7 and channel 8 that the tests check against.
    TempDir dir;
    dir.write("t.lua", R"lua(
local native = require("_discord")
local runtime = require("runtime")
local base = os.getenv("VOICE_BASE")
local function options(scenario)
    return { endpoint = base .. "/" .. scenario, token = "voice-token-1", sessionId = "session-1",
             guildId = "42", userId = "7", channelId = "8" }
end
)lua" + source);
    ProcessOptions options;
    options.cwd = dir.path();
    // The caller's map replaces the environment map wholesale, and VOICE_BASE is set after it, so
    // a VOICE_BASE passed in `env` is overwritten.
    options.env = env;
    const std::string endpoint = server.endpoint("x");
    options.env["VOICE_BASE"] = endpoint.substr(0, endpoint.size() - 2);
    options.timeout_ms = 60000;
    ProcessResult result = test::run_rvl({"run", dir.file("t.lua")}, options);
    // Log lines on standard output (INFO) would interleave with the script's prints.
    std::string prints;
    std::size_t start = 0;
    // Walks the output one line at a time, each slice including its newline; a last line without a
    // newline runs to the end of the output.
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        end = end == std::string::npos ? result.out.size() : end + 1;
        // Lines starting with "[20" are treated as log lines and dropped; a fragment shorter than
        // three characters compares unequal and is kept.
        if (result.out.compare(start, 3, "[20") != 0) {
            prints.append(result.out, start, end - start);
        }
        start = end;
    }
    result.out = std::move(prints);
    return result;
}

// Scenario "receive" sends two packets the listener prints and a third that must never be printed;
// the empty interval keeps the program running until the listener's timeout clears it, so "done"
// marks the end.
TEST(DiscordVoiceScript, OpenSendListenAndCloseWhileReceiving) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    const ProcessResult result = run_voice_script(server, R"lua(
local handle = native.create_handle()
local guard = runtime.setInterval(function() end, 1000)
handle:voice_open(options("receive"), function(err, extra)
    print("open callback: " .. tostring(err) .. ", " .. tostring(extra) .. ", ready " ..
          tostring(handle:voice_ready("42")))
    print("play: " .. tostring(handle:voice_play("42", "hello")))
    print("silence: " .. tostring(handle:voice_silence("42")))
end)
print("ready at once: " .. tostring(handle:voice_ready("42")))
print("play while connecting: " .. table.concat({ tostring((handle:voice_play("42", "x"))),
                                                  select(2, handle:voice_play("42", "x")) }, ", "))
print("other guild: " .. select(2, handle:voice_play("43", "x")))
handle:voice_listen("42", function(event)
    print(string.format("%s %d %d %d %s", event.kind, event.ssrc, event.sequence, event.timestamp,
                        event.opus))
    if event.opus == "opus-extension" then
        handle:voice_close("42")
        print("closed, ready " .. tostring(handle:voice_ready("42")))
        runtime.setTimeout(function()
            print("done")
            runtime.clearTimer(guard)
        end, 300)
    end
end)
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // The order matters: the three synchronous prints run before the connection is ready, the open
    // callback follows, then the packets, and the close happens inside the listener on the second
    // packet.
    const std::string expected =
        "ready at once: false\n"
        "play while connecting: false, Voice connection is not ready\n"
        "other guild: No voice connection for this guild\n"
        "open callback: nil, nil, ready true\n"
        "play: true\n"
        "silence: true\n"
        "packet 1001 10 4800 opus-plain\n"
        "packet 1002 20 9600 opus-extension\n"
        "closed, ready false\n"
        "done\n";
    EXPECT_NE(result.out.find(expected), std::string::npos) << result.out << result.err;
    // Once voice_close runs inside the listener, no later packet reaches it, even one the server
    // goes on to send.
    EXPECT_FALSE(contains(result.out, "opus-last"));
    // The two media packets are "hello" from voice_play and the silence frame from voice_silence,
    // in that order.
    ASSERT_TRUE(server.wait_for(R"("event":"media")", 2));
    EXPECT_EQ(server.events("media")[1].get_string("payload", ""), "f8fffe");
    // The first payload of the first connection is the identify, whose server_id must come from
    // the guildId passed to voice_open.
    EXPECT_EQ(server.received(0).at(0).get_string("server_id", ""), "42");
}

// Scenario "close-4004" fails before ready; the failure must reach the callback exactly once and
// the log exactly once, and afterwards the guild has no connection at all, not merely one that is
// not ready.
TEST(DiscordVoiceScript, FailuresReachTheCallbackOnceAndTheLog) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    const ProcessResult result = run_voice_script(server, R"lua(
local handle = native.create_handle()
handle:voice_open(options("close-4004"), function(err)
    print("callback: " .. tostring(err) .. ", ready " .. tostring(handle:voice_ready("42")))
    print("play: " .. select(2, handle:voice_play("42", "x")))
end)
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Counting guards against the callback running a second time, for example once for the close
    // and once for the error.
    EXPECT_EQ(count_of(result.out, "callback: "), 1u) << result.out;
    EXPECT_TRUE(
        contains(result.out, "callback: Voice authentication failed (close 4004), ready false"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "play: No voice connection for this guild"));
    EXPECT_EQ(count_of(result.err, "[ERROR] [discord] Voice authentication failed (close 4004)"),
              1u)
        << result.err;
}

// Scenario "late-close-4014" reaches ready and is then closed with 4014; the callback already ran
// with nil and must not run again, which the call counter read 1.5 s later shows.
TEST(DiscordVoiceScript, DisconnectAfterReadyIsLoggedOnceWithoutReconnecting) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    const ProcessResult result = run_voice_script(server, R"lua(
local handle = native.create_handle()
local calls = 0
handle:voice_open(options("late-close-4014"), function(err)
    calls = calls + 1
    print("callback: " .. tostring(err))
    runtime.setTimeout(function()
        print("after: ready " .. tostring(handle:voice_ready("42")) .. ", calls " .. calls)
    end, 1500)
end)
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "callback: nil\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "after: ready false, calls 1")) << result.out;
    EXPECT_EQ(count_of(result.err, "[ERROR]"), 1u) << result.err;
    EXPECT_TRUE(
        contains(result.err, "[ERROR] [discord] WebSocket closed by peer (4014): Disconnected"))
        << result.err;
    // A single connection proves nothing tried to reconnect after the 4014 close.
    EXPECT_EQ(server.count("connection"), 1u);
}

// Scenario "no-discovery" never gets ready; closing it at 300 ms must drop the callback silently,
// and the 2600 ms timer gives a late callback or error time to show up.
TEST(DiscordVoiceScript, CloseWhileConnectingCallsNothing) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    const ProcessResult result = run_voice_script(server, R"lua(
local handle = native.create_handle()
handle:voice_open(options("no-discovery"), function(err)
    print("callback: " .. tostring(err))
end)
runtime.setTimeout(function()
    handle:voice_close("42")
    print("closed, ready " .. tostring(handle:voice_ready("42")))
end, 300)
runtime.setTimeout(function() print("still nothing") end, 2600)
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "closed, ready false\nstill nothing\n")) << result.out;
    EXPECT_FALSE(contains(result.out, "callback:")) << result.out;
    EXPECT_FALSE(contains(result.err, "[ERROR]")) << result.err;
}

// A second voice_open for the guild replaces the first connection; collecting the handle
// closes what is left without calling anything. (Scenario "play" sends nothing after ready.)
TEST(DiscordVoiceScript, ReopenAndCollect) {
    // The first open is replaced before it gets ready, so its callback must never run; the second
    // one's callback drops the only reference to the handle and collects it twice, and nothing may
    // be logged as an error.
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    const ProcessResult result = run_voice_script(server, R"lua(
local handle = native.create_handle()
handle:voice_open(options("no-discovery"), function(err) print("first: " .. tostring(err)) end)
handle:voice_open(options("play"), function(err)
    print("second: " .. tostring(err) .. ", ready " .. tostring(handle:voice_ready("42")))
    handle:voice_listen("42", function() print("late packet") end)
    handle = nil
    collectgarbage()
    collectgarbage()
    print("collected")
end)
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "second: nil, ready true\ncollected\n")) << result.out;
    EXPECT_FALSE(contains(result.out, "first:")) << result.out;
    EXPECT_FALSE(contains(result.err, "[ERROR]")) << result.err;
}

// Player scripts run with the fake ffmpeg first on PATH; it appends its process id to a file, so a
// script can tell whether the player killed and reaped it (no /proc entry left, not even a
// zombie). A script ends by printing "done", unless it logs out (which ends the program). Their
// sessions use the scenario "play", which sends nothing more once the session is ready.
const char* const kPlayerPrelude = R"lua(
local function fixture(name, frames)
    local file = assert(io.open(name, "wb"))
    file:write(string.rep("\0", frames * 3840))
    file:close()
end
fixture("short.pcm", 3)
fixture("long.pcm", 500)
local function last_ffmpeg()
    local last
    for line in io.lines(os.getenv("FAKE_FFMPEG_PIDS")) do last = line end
    return last
end
local function gone(pid)
    local stat = io.open("/proc/" .. pid .. "/stat")
    if stat then stat:close() end
    return stat == nil
end
local function last_ffmpeg_gone() return gone(last_ffmpeg()) end
-- Holds the Lua thread so that a player's events wait in the queue meanwhile.
local function hold(seconds)
    local until_clock = os.clock() + seconds
    while os.clock() < until_clock do end
end
local guard = runtime.setInterval(function() end, 1000)
local function finish()
    runtime.setTimeout(function()
        print("done")
        runtime.clearTimer(guard)
    end, 400)
end
local function events(name, after)
    return function(err, event)
        print(name .. ": " .. tostring(err) .. " " .. tostring(event))
        if after then after(event) end
    end
end
local handle = native.create_handle()
)lua";

// One player scenario: `expected` must appear as a single contiguous piece of output, each
// `absent` text must not appear at all, and `logged_error`, when set, is the one ERROR line
// allowed.
struct PlayerCase {
    const char* name;
    const char* script;
    const char* expected;  // found in the output, in this order
    std::vector<const char*> absent;
    // A logout ends the program, so such a case is not expected to print "done".
    bool exits_by_logout = false;
    const char* logged_error = nullptr;  // the one ERROR line expected, if any
};

// The player's life on a real connection: refused starts, replacement (also of a player whose
// events already wait in the queue), and the paths that stop it: voice_close, logout, a new
// voice_open for the guild, collection of the handle and the connection failing by itself. A
// stopped player's ffmpeg is gone and its callback hears nothing more.
TEST(DiscordVoiceScript, PlayersStartStopAndStaySilentOnceReplaced) {
    // In "replacement", hold(0.5) blocks the Lua thread right after the "queued" player starts, so
    // its events wait in the queue; the "fourth" player then replaces it, and none of those queued
    // events may reach its callback. The first player is replaced by the second, so it never
    // reports idle.
    const std::vector<PlayerCase> cases = {
        {"refused starts",
         R"lua(
print("unknown: " .. table.concat({ tostring((handle:voice_play_file("42", "short.pcm"))),
                                    select(2, handle:voice_play_file("42", "short.pcm")) }, ", "))
handle:voice_open(options("play"), function()
    print("missing: " .. select(2, handle:voice_play_file("42", "nope.pcm", events("never"))))
    handle:voice_play_file("42", "short.pcm", events("one", function(event)
        if event == "idle" then finish() end
    end))
end)
print("connecting: " .. select(2, handle:voice_play_file("42", "short.pcm", events("never"))))
)lua",
         "unknown: false, No ready voice connection for this guild\n"
         "connecting: No ready voice connection for this guild\n"
         "missing: Audio file not found: nope.pcm\n"
         "one: nil playing\none: nil idle\ndone\n",
         {"never:"}},
        {"replacement",
         R"lua(
handle:voice_open(options("play"), function()
    handle:voice_play_file("42", "long.pcm", events("first", function()
        local first = last_ffmpeg()
        handle:voice_play_file("42", "short.pcm", events("second", function(event)
            if event ~= "idle" then return end
            handle:voice_play_file("42", "short.pcm", events("queued"))
            hold(0.5)
            handle:voice_play_file("42", "short.pcm", events("fourth", function(event)
                if event == "idle" then finish() end
            end))
        end))
        print("first ffmpeg gone: " .. tostring(gone(first)))
    end))
end)
)lua",
         "first: nil playing\nfirst ffmpeg gone: true\nsecond: nil playing\nsecond: nil "
         "idle\nfourth: nil playing\n"
         "fourth: nil idle\ndone\n",
         {"queued:", "first: nil idle"}},
        {"voice_close",
         R"lua(
handle:voice_open(options("play"), function()
    handle:voice_play_file("42", "long.pcm", events("player", function()
        handle:voice_close("42")
        print("closed, ffmpeg gone: " .. tostring(last_ffmpeg_gone()) .. ", ready " ..
              tostring(handle:voice_ready("42")))
        finish()
    end))
end)
)lua",
         "player: nil playing\nclosed, ffmpeg gone: true, ready false\ndone\n",
         {"player: nil idle"}},
        {"logout",
         R"lua(
handle:voice_open(options("play"), function()
    handle:voice_play_file("42", "long.pcm", events("player", function()
        handle:logout()
        print("logged out, ffmpeg gone: " .. tostring(last_ffmpeg_gone()))
    end))
end)
)lua",
         "player: nil playing\nlogged out, ffmpeg gone: true\n",
         {"player: nil idle"},
         true},
        {"voice_open and collection",
         R"lua(
handle:voice_open(options("play"), function()
    handle:voice_play_file("42", "long.pcm", events("old", function()
        handle:voice_open(options("play"), function(err)
            print("reopened: " .. tostring(err))
            handle:voice_play_file("42", "short.pcm", events("new", function(event)
                if event ~= "idle" then return end
                runtime.setTimeout(function()
                    handle:voice_play_file("42", "short.pcm", events("collected"))
                    hold(0.5)
                    handle = nil
                    collectgarbage()
                    collectgarbage()
                    print("handle collected, ffmpeg gone: " .. tostring(last_ffmpeg_gone()))
                    finish()
                end, 0)
            end))
        end)
        print("old ffmpeg gone: " .. tostring(last_ffmpeg_gone()) .. ", ready " ..
              tostring(handle:voice_ready("42")))
    end))
end)
)lua",
         "old: nil playing\nold ffmpeg gone: true, ready false\nreopened: nil\nnew: nil playing\n"
         "new: nil idle\nhandle collected, ffmpeg gone: true\ndone\n",
         {"old: nil idle", "collected:"}},
        // The voice server drops the session once three frames arrived and refuses its resume,
        // with a file playing. Whether the player's own "error" (a frame finds the connection not
        // ready) is posted before the failure depends on timing; nothing else may reach its
        // callback, and its ffmpeg goes.
        {"connection fails by itself",
         R"lua(
local errors = 0
handle:voice_open(options("resume-refused"), function()
    handle:voice_play_file("42", "long.pcm", function(err, event)
        if err ~= nil then
            errors = errors + 1
            if err ~= "Voice connection is not ready" then print("player: " .. err) end
            return
        end
        print("player: " .. event)
        if event ~= "playing" then return end
        local polls = 0
        local function check()
            polls = polls + 1
            if not last_ffmpeg_gone() and polls < 150 then
                runtime.setTimeout(check, 100)
                return
            end
            print("after the failure: ffmpeg gone " .. tostring(last_ffmpeg_gone()) ..
                  ", ready " .. tostring(handle:voice_ready("42")) .. ", errors at most one " ..
                  tostring(errors <= 1))
            print("play: " .. select(2, handle:voice_play_file("42", "short.pcm", events("never"))))
            finish()
        end
        check()
    end)
end)
)lua",
         "player: playing\nafter the failure: ffmpeg gone true, ready false, errors at most one "
         "true\nplay: No ready voice connection for this guild\ndone\n",
         {"player: idle", "never:"},
         false,
         "[ERROR] [discord] "},
    };
    // Each case gets its own server and pid file, so last_ffmpeg reads only the ffmpeg processes
    // that case started.
    for (const PlayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVoiceServer server;
        ASSERT_TRUE(server.started());
        TempDir pids;
        // The fake ffmpeg of tests/fakes/bin comes first on PATH and appends its process id to
        // FAKE_FFMPEG_PIDS; the pid directory lives until the end of the loop body, after the
        // process has exited.
        const ProcessResult result = run_voice_script(
            server, std::string(kPlayerPrelude) + c.script,
            {{"PATH", std::string(KILN_TESTS_DIR) + "/fakes/bin:" + std::getenv("PATH")},
             {"FAKE_FFMPEG_PIDS", pids.file("pids")}});
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_TRUE(contains(result.out, c.expected)) << result.out << result.err;
        for (const char* absent : c.absent) {
            EXPECT_FALSE(contains(result.out, absent)) << absent << "\n" << result.out;
        }
        // Without a logged_error, any ERROR line fails the case; with one, exactly one ERROR line
        // must exist and contain it.
        if (c.logged_error == nullptr) {
            EXPECT_FALSE(contains(result.err, "[ERROR]")) << result.err;
        } else {
            EXPECT_EQ(count_of(result.err, "[ERROR]"), 1u) << result.err;
            EXPECT_TRUE(contains(result.err, c.logged_error)) << result.err;
        }
        // Every case that does not log out must reach finish(), whose "done" comes 400 ms after it
        // is called.
        if (!c.exits_by_logout) {
            EXPECT_TRUE(contains(result.out, "done\n")) << result.out;
        }
    }
}

// Pausing through the handle, as the voice server sees it: the same file played undisturbed and
// then with a pause. While paused the player sends silence frames; after unpausing it goes on
// where it stopped, so the server opens the same audio frames in the same order, none lost or
// repeated.
TEST(DiscordVoiceScript, PausedPlayerSendsSilenceAndResumesWhereItStopped) {
    // Matches the 100 frames the script writes to song.pcm; the file is played twice, once
    // straight through and once with a pause.
    constexpr std::size_t kFrames = 100;
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    TempDir pids;
    const ProcessResult result = run_voice_script(
        server, std::string(kPlayerPrelude) + R"lua(
-- Noise-like PCM, different in every frame: no frame encodes to the silence frame.
local function noise(name, frames)
    local bytes, state = {}, 4242
    for i = 1, frames * 3840 do
        state = (state * 1103515245 + 12345) % 4294967296
        bytes[i] = string.char((state >> 16) & 0x3f)
    end
    local file = assert(io.open(name, "wb"))
    file:write(table.concat(bytes))
    file:close()
end
noise("song.pcm", 100)
handle:voice_open(options("play"), function()
    handle:voice_play_file("42", "song.pcm", events("undisturbed", function(event)
        if event ~= "idle" then return end
        handle:voice_play_file("42", "song.pcm", events("paused", function(event)
            if event == "idle" then finish() end
            if event ~= "playing" then return end
            runtime.setTimeout(function()
                handle:voice_player_pause("42")
                print("pause")
                runtime.setTimeout(function()
                    handle:voice_player_unpause("42")
                    print("unpause")
                end, 500)
            end, 200)
        end))
    end))
end)
)lua",
        {{"PATH", std::string(KILN_TESTS_DIR) + "/fakes/bin:" + std::getenv("PATH")},
         {"FAKE_FFMPEG_PIDS", pids.file("pids")}});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // The pause starts 200 ms after "playing" and lasts 500 ms, well inside the 100 frames (two
    // seconds at 20 ms per frame), so both pause and unpause come before the second idle.
    ASSERT_TRUE(contains(result.out,
                         "undisturbed: nil playing\nundisturbed: nil idle\npaused: nil playing\n"
                         "pause\nunpause\npaused: nil idle\ndone\n"))
        << result.out << result.err;
    // Waits for both runs' audio frames plus at least two more media events, such as the silence
    // sent on the way out.
    ASSERT_TRUE(server.wait_for(R"("event":"media")", 2 * kFrames + 2));

    const std::string silence = "f8fffe";
    std::vector<std::string> undisturbed;
    std::vector<std::string> paused;
    std::size_t silence_run = 0;
    std::size_t longest_gap = 0;  // silence frames between two audio frames of the second run
    // Silence frames are counted and skipped; the first 100 audio payloads make up the undisturbed
    // run and every later one the paused run. A run of silence is counted as a gap only when it
    // lies between two audio frames of the paused run, so silence between the two runs and silence
    // before the paused run's first frame never count. Example: after 40 paused frames, 25
    // silences and then frame 41 set longest_gap to 25.
    for (const Json& media : server.events("media")) {
        const std::string payload = media.get_string("payload", "");
        if (payload == silence) {
            ++silence_run;
            continue;
        }
        if (undisturbed.size() < kFrames) {
            undisturbed.push_back(payload);
        } else {
            if (!paused.empty()) {
                longest_gap = std::max(longest_gap, silence_run);
            }
            paused.push_back(payload);
        }
        // Any audio frame ends the current silence run, whichever list it went to.
        silence_run = 0;
    }
    // Exactly 100 distinct audio frames in the first run shows the straight playback lost none and
    // added none.
    ASSERT_EQ(undisturbed.size(), kFrames);
    // The paused run must equal the undisturbed one frame by frame: a frame lost or sent twice
    // around the pause would break the equality.
    EXPECT_TRUE(paused == undisturbed)
        << "every frame once, in order; " << paused.size() << " frames after the pause";
    // 500 ms of pause at one silence frame per 20 ms; a loaded machine may send fewer.
    EXPECT_GE(longest_gap, 5u);
    // No packet was rejected, so every RTP packet from both runs opened on the server.
    EXPECT_EQ(server.count("media-rejected"), 0u);
    EXPECT_FALSE(contains(result.err, "[ERROR]")) << result.err;
}

}  // namespace
}  // namespace kiln
