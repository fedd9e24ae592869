// One bot through the whole voice stack: `rvl run` of a Client script against the fake gateway,
// which answers the bot's voice state update with both voice events, and the fake voice server
// (tests/fakes/discord-voice.js), which opens every RTP packet the bot sends. The bot joins, plays
// a PCM file through the fake ffmpeg of tests/fakes/bin and leaves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/run_process.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"
#include "unit/discord/rest/discord_rest_fake.hpp"
#include "unit/voice/fake_voice_server.hpp"
#include "unit/voice/player/pcm_noise.hpp"

namespace kiln {
namespace {

using test::DiscordRestFake;
using test::FakeGateway;
using test::FakeVoiceServer;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using test::contains;

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.voice-stack-token";
constexpr const char* kSilence = "f8fffe";
constexpr std::size_t kFrameBytes = 3840;
constexpr std::size_t kFrames = 25;

TEST(DiscordVoiceStack, BotJoinsPlaysAFileAndLeaves) {
    FakeVoiceServer voice;
    ASSERT_TRUE(voice.started());
    // The voice session of scenario "play" sends nothing more once it is ready.
    FakeGateway gateway(R"([{"voice":{"endpoint":")" + voice.endpoint("play") +
                        R"(","token":"voice-token-stack","session_id":"voice-session-stack"}}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;  // nothing is asked of it; no request may leave the machine
    ASSERT_TRUE(rest.started());

    TempDir dir;
    // A whole number of frames and a partial one, which goes out zero-padded.
    dir.write("song.pcm", test::pcm_noise(kFrames * kFrameBytes + 1000));
    ProcessOptions options;
    options.cwd = dir.path();
    const char* path = std::getenv("PATH");
    options.env["PATH"] = std::string(KILN_TESTS_DIR) + "/fakes/bin:" + (path ? path : "");
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_API"] = rest.api_base();
    options.env["DISCORD_TOKEN"] = kToken;
    options.env["VOICE_FIXTURE"] = dir.file("song.pcm");
    options.timeout_ms = 60000;
    const ProcessResult result =
        test::run_rvl({"run", std::string(KILN_TESTS_DIR) + "/cli/discord/voice_bot.lua"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(
        contains(result.out,
                 "joined 1100000000000000002, status ready\n"
                 "player idle -> buffering\nplayer buffering -> playing\n"
                 "player playing -> idle\nplayed: nil\nleft: true\ngateway confirmed the leave\n"))
        << result.out << result.err;
    EXPECT_FALSE(contains(result.err, "[ERROR]")) << result.err;

    // The gateway saw the join and then the leave, each as a voice state update.
    ASSERT_TRUE(gateway.wait_for(R"("op":4)", 2));
    std::vector<Json> updates;
    for (const Json& payload : gateway.received()) {
        if (payload.get_int("op", -1) == 4) {
            updates.push_back(payload.get("d"));
        }
    }
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].get_string("guild_id", ""), "1000000000000000001");
    EXPECT_EQ(updates[0].get_string("channel_id", ""), "1100000000000000002");
    EXPECT_EQ(updates[1].get_string("guild_id", ""), "1000000000000000001");
    EXPECT_TRUE(updates[1].get("channel_id").is_null()) << updates[1].dump();

    // The voice server was identified with what the gateway handed out.
    ASSERT_TRUE(voice.wait_for(R"("op":0)"));
    const Json identify = voice.received(0).at(0);
    EXPECT_EQ(identify.get_string("server_id", ""), "1000000000000000001");
    EXPECT_EQ(identify.get_string("user_id", ""), "1300000000000000099");
    EXPECT_EQ(identify.get_string("session_id", ""), "voice-session-stack");
    EXPECT_EQ(identify.get_string("token", ""), "voice-token-stack");

    // Every frame of the file arrived and opened, then silence on the way out.
    ASSERT_TRUE(voice.wait_for(R"("event":"media")", kFrames + 2));
    std::size_t audio = 0;
    std::size_t trailing_silence = 0;
    for (const Json& media : voice.events("media")) {
        if (media.get_string("payload", "") == kSilence) {
            ++trailing_silence;
        } else {
            ++audio;
            trailing_silence = 0;
        }
    }
    EXPECT_EQ(audio, kFrames + 1);
    EXPECT_GE(trailing_silence, 1u);
    EXPECT_EQ(voice.count("media-rejected"), 0u);
    EXPECT_FALSE(contains(result.out + result.err, "voice-stack-token"));
}

}  // namespace
}  // namespace kiln
