// The Lua library's Client end to end: `rvl run` of a starter-shaped bot against the fake
// Discord gateway and REST API (tests/fakes/discord-gateway.js, tests/fakes/discord-rest.js)
// over TLS. The bot answers "!ping" with message:reply("Pong").
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "support/run_process.hpp"
#include "unit/discord/rest/discord_rest_fake.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"

namespace kiln {
namespace {

using test::DiscordRestFake;
using test::FakeGateway;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using test::contains;

// Used for identify and the Authorization header; the whole token and its final part are both
// searched for in the output at the end.
constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.library-end-to-end-token";

// The guild of the fake's READY (listed there as unavailable), with one text channel, two roles
// and two members.
constexpr const char* kGuildCreate = R"({"dispatch":"GUILD_CREATE","d":{
  "id":"1000000000000000001","name":"Fake Guild","owner_id":"1300000000000000001",
  "features":[],"emojis":[],"stickers":[],"member_count":2,"unavailable":false,
  "joined_at":"2024-01-01T00:00:00.000000+00:00",
  "roles":[{"id":"1000000000000000001","name":"@everyone","permissions":"1024","position":0},
           {"id":"1400000000000000001","name":"Mod","permissions":"8","position":1}],
  "channels":[{"id":"1100000000000000001","type":0,"name":"general","position":0}],
  "members":[{"user":{"id":"1300000000000000001","username":"someone","discriminator":"0"},
              "roles":["1400000000000000001"],"joined_at":"2023-01-01T00:00:00.000000+00:00",
              "deaf":false,"mute":false},
             {"user":{"id":"1300000000000000099","username":"fakebot","discriminator":"0",
                      "bot":true},
              "roles":[],"joined_at":"2024-01-01T00:00:00.000000+00:00","deaf":false,
              "mute":false}]}})";

// Builds a "!ping" MESSAGE_CREATE in the guild's one text channel; only id, author and bot flag
// vary, so the two messages differ just by who sent them.
std::string message_create(const std::string& id, const std::string& author_id,
                           const std::string& username, bool bot) {
    return std::string(R"({"dispatch":"MESSAGE_CREATE","d":{"id":")") + id +
           R"(","channel_id":"1100000000000000001","guild_id":"1000000000000000001",)"
           R"("content":"!ping","type":0,"tts":false,"mention_everyone":false,"mentions":[],)"
           R"("attachments":[],"embeds":[],"timestamp":"2024-05-01T12:00:00.000000+00:00",)"
           R"("author":{"id":")" +
           author_id + R"(","username":")" + username + R"(","discriminator":"0","bot":)" +
           (bot ? "true" : "false") +
           R"(},"member":{"roles":[],"joined_at":"2023-01-01T00:00:00.000000+00:00",)"
           R"("deaf":false,"mute":false}}})";
}

TEST(DiscordClientScript, StarterBotAnswersPing) {
    // After identify the fake sends READY, the guild, a ping from the bot's own account and then
    // one from a user, in that order.
    const std::string plan = std::string(R"([{"onIdentify":[{"ready":{}},)") + kGuildCreate +
                             "," + message_create("2000000000000000001", "1300000000000000099",
                                                  "fakebot", true) +
                             "," + message_create("2000000000000000002", "1300000000000000001",
                                                  "someone", false) +
                             "]}]";
    FakeGateway gateway(plan);
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    // The only route; its returned id and content are what the bot's "replied with message" line
    // must echo.
    rest.add_routes(R"([{"method":"POST","path":"/channels/1100000000000000001/messages",
        "responses":[{"status":200,"json":{"id":"2000000000000000009","content":"Pong",
        "channel_id":"1100000000000000001","author":{"id":"1300000000000000099",
        "username":"fakebot","bot":true}}}]}])");

    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path();
    // Trace logging gives the token checks at the end the widest output to scan.
    options.env["KILN_LOG"] = "trace";
    // These variables send the client to the local fakes instead of the real endpoints.
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_API"] = rest.api_base();
    options.env["DISCORD_TOKEN"] = kToken;
    options.timeout_ms = 60000;
    const ProcessResult result =
        test::run_rvl({"run", std::string(KILN_TESTS_DIR) + "/cli/discord/starter_bot.lua"},
                      options);
    // Exit code 0 means the script ended on its own; output is attached for diagnosis.
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Bot is ready as fakebot, guilds 1")) << result.out;
    EXPECT_TRUE(contains(result.out,
                         "guild available: Fake Guild, channels 1, members 2, roles 2"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "ignored a bot's message")) << result.out;
    EXPECT_TRUE(contains(result.out, "ping from someone in #general")) << result.out;
    EXPECT_TRUE(contains(result.out, "replied with message 2000000000000000009: Pong"))
        << result.out;

    // Waits until the identify frame has been recorded, so reading received(0) does not race the
    // fake.
    ASSERT_TRUE(gateway.wait_for(R"("op":2)"));
    const auto identify = gateway.received(0);
    ASSERT_FALSE(identify.empty());
    EXPECT_EQ(identify[0].get("d").get_string("token", ""), kToken);
    // The intents are compared as an exact sum of three flags, so adding or dropping one in the
    // library fails here.
    EXPECT_EQ(identify[0].get("d").get_int("intents", -1), 1 | 512 | 32768);

    const auto posts = rest.requests("/channels/1100000000000000001/messages", 1);
    // One POST proves the bot's own ping was skipped and the user's was answered.
    ASSERT_EQ(posts.size(), 1u) << "only the user's message is answered";
    EXPECT_EQ(test::recorded_header(posts[0], "authorization"), std::string("Bot ") + kToken);
    EXPECT_EQ(test::recorded_header(posts[0], "content-type"), "application/json");
    Error error;
    const Json body = Json::parse(posts[0].get_string("body", ""), error);
    ASSERT_FALSE(error) << posts[0].get_string("body", "");
    EXPECT_EQ(body.get_string("content", ""), "Pong");
    // The reply must point at the user's message, 2000000000000000002, in the same channel and
    // guild.
    const Json& reference = body.get("message_reference");
    EXPECT_EQ(reference.get_string("message_id", ""), "2000000000000000002");
    EXPECT_EQ(reference.get_string("channel_id", ""), "1100000000000000001");
    EXPECT_EQ(reference.get_string("guild_id", ""), "1000000000000000001");

    EXPECT_TRUE(gateway.wait_for(R"("event":"close")"));
    // 1000 is the WebSocket normal closure code, so the program has to close the session cleanly
    // rather than drop the connection.
    EXPECT_EQ(gateway.events("close")[0].get_int("code", -1), 1000);
    // The token must not reach stdout or stderr, not even at trace level.
    EXPECT_FALSE(contains(result.out + result.err, kToken));
    EXPECT_FALSE(contains(result.out + result.err, "library-end-to-end-token"));
}

}  // namespace
}  // namespace kiln
