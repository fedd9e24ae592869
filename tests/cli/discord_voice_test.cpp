// The client handle's voice methods as scripts see them, run by the built rvl against the fake
// voice server (tests/fakes/discord-voice.js) over TLS: opening, sending, listening, closing,
// and how failures reach the voice_open callback and the log.
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.hpp"
#include "unit/voice/fake_voice_server.hpp"

namespace kiln {
namespace {

using test::FakeVoiceServer;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Runs Lua `source` with VOICE_BASE set to the fake's "127.0.0.1:PORT".
ProcessResult run_voice_script(const FakeVoiceServer& server, const std::string& source) {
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
    const std::string endpoint = server.endpoint("x");
    options.env["VOICE_BASE"] = endpoint.substr(0, endpoint.size() - 2);
    options.timeout_ms = 60000;
    ProcessResult result = test::run_rvl({"run", dir.file("t.lua")}, options);
    // Log lines on standard output (INFO) would interleave with the script's prints.
    std::string prints;
    std::size_t start = 0;
    while (start < result.out.size()) {
        std::size_t end = result.out.find('\n', start);
        end = end == std::string::npos ? result.out.size() : end + 1;
        if (result.out.compare(start, 3, "[20") != 0) {
            prints.append(result.out, start, end - start);
        }
        start = end;
    }
    result.out = std::move(prints);
    return result;
}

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
    EXPECT_FALSE(contains(result.out, "opus-last"));
    ASSERT_TRUE(server.wait_for(R"("event":"media")", 2));
    EXPECT_EQ(server.events("media")[1].get_string("payload", ""), "f8fffe");
    EXPECT_EQ(server.received(0).at(0).get_string("server_id", ""), "42");
}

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
    EXPECT_EQ(count_of(result.out, "callback: "), 1u) << result.out;
    EXPECT_TRUE(
        contains(result.out, "callback: Voice authentication failed (close 4004), ready false"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "play: No voice connection for this guild"));
    EXPECT_EQ(count_of(result.err, "[ERROR] [discord] Voice authentication failed (close 4004)"),
              1u)
        << result.err;
}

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
    EXPECT_EQ(server.count("connection"), 1u);
}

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
// closes what is left without calling anything.
TEST(DiscordVoiceScript, ReopenAndCollect) {
    FakeVoiceServer server;
    ASSERT_TRUE(server.started());
    const ProcessResult result = run_voice_script(server, R"lua(
local handle = native.create_handle()
handle:voice_open(options("no-discovery"), function(err) print("first: " .. tostring(err)) end)
handle:voice_open(options("handshake"), function(err)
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

}  // namespace
}  // namespace kiln
