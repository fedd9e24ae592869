// Member moderation end to end: `rvl run` of a bot on the Lua library that kicks a member against
// the fake Discord gateway and REST API (tests/fakes/discord-gateway.js, discord-rest.js) over
// TLS. The kick reason, with a line break and a non-ASCII letter, must arrive as exactly one
// percent-encoded X-Audit-Log-Reason header and never in the body.
#include <gtest/gtest.h>

#include <cctype>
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

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.guild-end-to-end-token";

// The guild of the fake's READY: the bot (with a role that may kick, above the target's) and
// the member it kicks.
constexpr const char* kGuildCreate = R"({"dispatch":"GUILD_CREATE","d":{
  "id":"1000000000000000001","name":"Fake Guild","owner_id":"1300000000000000001",
  "features":[],"emojis":[],"stickers":[],"member_count":3,"unavailable":false,
  "joined_at":"2024-01-01T00:00:00.000000+00:00",
  "roles":[{"id":"1000000000000000001","name":"@everyone","permissions":"1024","position":0},
           {"id":"1400000000000000001","name":"Bot","permissions":"6","position":2,
            "managed":true,"tags":{"bot_id":"1300000000000000099"}},
           {"id":"1400000000000000002","name":"Member","permissions":"0","position":1}],
  "channels":[{"id":"1100000000000000001","type":0,"name":"general","position":0,
               "permission_overwrites":[]}],
  "members":[{"user":{"id":"1300000000000000002","username":"spammer","discriminator":"0"},
              "roles":["1400000000000000002"],"joined_at":"2023-01-01T00:00:00.000000+00:00",
              "deaf":false,"mute":false},
             {"user":{"id":"1300000000000000099","username":"fakebot","discriminator":"0",
                      "bot":true},
              "roles":["1400000000000000001"],"joined_at":"2024-01-01T00:00:00.000000+00:00",
              "deaf":false,"mute":false}]}})";

int header_count(const Json& request, const std::string& lower_name) {
    int count = 0;
    for (const Json& pair : request.get("rawHeaders").as_array()) {
        std::string name = pair.as_array().at(0).as_string();
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name == lower_name) {
            ++count;
        }
    }
    return count;
}

TEST(DiscordGuildScript, KickReasonArrivesAsOneEncodedAuditLogHeader) {
    const std::string plan = std::string(R"([{"onIdentify":[{"ready":{}},)") + kGuildCreate + "]}]";
    FakeGateway gateway(plan);
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"DELETE",
        "path":"/guilds/1000000000000000001/members/1300000000000000002",
        "responses":[{"status":204}]}])");

    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["KILN_LOG"] = "info";
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_API"] = rest.api_base();
    options.env["DISCORD_TOKEN"] = kToken;
    options.timeout_ms = 60000;
    const ProcessResult result =
        test::run_rvl({"run", std::string(KILN_TESTS_DIR) + "/cli/discord/kick_bot.lua"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "kickable true, bannable true")) << result.out;
    EXPECT_TRUE(contains(result.out, "kicked spammer")) << result.out;

    const auto kicks = rest.requests("/guilds/1000000000000000001/members/1300000000000000002", 1);
    ASSERT_EQ(kicks.size(), 1u);
    const Json& kick = kicks[0];
    EXPECT_EQ(kick.get_string("method", ""), "DELETE");
    EXPECT_EQ(test::recorded_header(kick, "x-audit-log-reason"), "spam%0Aagain%20%C3%BC");
    EXPECT_EQ(header_count(kick, "x-audit-log-reason"), 1);
    EXPECT_EQ(kick.get_int("bodyLength", -1), 0) << "the reason is not sent in the body";
    EXPECT_FALSE(contains(kick.get_string("body", ""), "_reason"));
    EXPECT_EQ(test::recorded_header(kick, "authorization"), std::string("Bot ") + kToken);
    EXPECT_FALSE(contains(result.out + result.err, "guild-end-to-end-token"));
}

}  // namespace
}  // namespace kiln
