// A bot behind a gateway proxy and a REST proxy with zlib-stream, end to end: `rvl run` of the
// starter-shaped bot against the fake gateway (deflating with node:zlib) and the fake REST API,
// with every switch for large bots on. The gateway asks the bot to reconnect after READY; the
// bot resumes at the proxy's URL, not at READY's resume URL, and still answers "!ping".
#include <gtest/gtest.h>

#include <string>

#include "support/run_process.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"
#include "unit/discord/rest/discord_rest_fake.hpp"

namespace kiln {
namespace {

using test::DiscordRestFake;
using test::FakeGateway;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;
using test::contains;

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.proxies-end-to-end-token";

// The guild with the channel the ping comes from.
constexpr const char* kGuildCreate = R"({"dispatch":"GUILD_CREATE","d":{
  "id":"1000000000000000001","name":"Fake Guild","owner_id":"1300000000000000001",
  "features":[],"emojis":[],"stickers":[],"member_count":1,"unavailable":false,
  "roles":[{"id":"1000000000000000001","name":"@everyone","permissions":"1024","position":0}],
  "channels":[{"id":"1100000000000000001","type":0,"name":"general","position":0}],
  "members":[]}})";

constexpr const char* kPing = R"({"dispatch":"MESSAGE_CREATE","d":{"id":"2000000000000000002",
  "channel_id":"1100000000000000001","guild_id":"1000000000000000001","content":"!ping",
  "type":0,"tts":false,"mention_everyone":false,"mentions":[],"attachments":[],"embeds":[],
  "timestamp":"2024-05-01T12:00:00.000000+00:00",
  "author":{"id":"1300000000000000001","username":"someone","discriminator":"0","bot":false},
  "member":{"roles":[],"joined_at":"2023-01-01T00:00:00.000000+00:00","deaf":false,
            "mute":false}}})";

TEST(DiscordProxiesScript, CompressedSessionResumesAtTheProxy) {
    FakeGateway gateway(std::string(R"([{"split":2,"onIdentify":[{"ready":{"resume":"/resume"}},
                                          {"op":7}]},
                                        {"split":2,"onResume":[{"resumed":true},)") +
                        kGuildCreate + "," + kPing + "]}]");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"POST","path":"/channels/1100000000000000001/messages",
        "responses":[{"status":200,"json":{"id":"2000000000000000009","content":"Pong",
        "channel_id":"1100000000000000001","author":{"id":"1300000000000000099",
        "username":"fakebot","bot":true}}}]}])");

    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["KILN_LOG"] = "info";
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_GATEWAY_PROXY"] = "1";
    options.env["KILN_DISCORD_COMPRESS"] = "zlib-stream";
    options.env["KILN_DISCORD_API"] = rest.api_base();
    options.env["KILN_DISCORD_RATE_LIMIT"] = "off";
    options.env["DISCORD_TOKEN"] = kToken;
    options.timeout_ms = 60000;
    const ProcessResult result = test::run_rvl(
        {"run", std::string(KILN_TESTS_DIR) + "/cli/discord/starter_bot.lua"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "replied with message 2000000000000000009: Pong"))
        << result.out;
    EXPECT_FALSE(contains(result.out + result.err, "KILN_DISCORD_")) << "no switch was ignored";

    ASSERT_TRUE(gateway.wait_for(R"("index":1,"op":6)"));
    const auto connections = gateway.events("connection");
    ASSERT_EQ(connections.size(), 2u);
    for (const Json& connection : connections) {
        EXPECT_EQ(connection.get_string("path", ""), "/gateway/");
        EXPECT_EQ(connection.get_string("query", ""), "?v=10&encoding=json&compress=zlib-stream");
    }
    EXPECT_EQ(rest.requests("/channels/1100000000000000001/messages", 1).size(), 1u);
}

}  // namespace
}  // namespace kiln
