// Sharding end to end: `rvl run` of a manager script that starts real shard children (rvl run of
// a bot script) against the fake Discord gateway and REST API, and a bot started on its own with
// shard variables. Scripts in tests/cli/discord/sharding/.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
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

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.sharding-end-to-end-token";

std::string script(const std::string& name) {
    return std::string(KILN_TESTS_DIR) + "/cli/discord/sharding/" + name;
}

ProcessOptions options_for(const FakeGateway& gateway, const DiscordRestFake& rest,
                           const TempDir& dir) {
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_API"] = rest.api_base();
    options.env["DISCORD_TOKEN"] = kToken;
    options.unset_env = {"RAVELIN_SHARD_ID", "SHARDS", "RAVELIN_SHARD_COUNT", "SHARD_COUNT",
                         "RAVELIN_SHARD_KEY"};
    options.timeout_ms = 90000;
    return options;
}

// The shard pairs of the identifies the gateway received, in arrival order.
std::vector<std::string> identified_shards(const FakeGateway& gateway) {
    std::vector<std::string> out;
    for (const Json& payload : gateway.received()) {
        if (payload.get_int("op", -1) != 2) {
            continue;
        }
        const Json& shard = payload.get("d").get("shard");
        out.push_back(shard.dump(false));
    }
    return out;
}

constexpr const char* kGatewayBot = R"([{"method":"GET","path":"/gateway/bot","responses":[
    {"status":200,"json":{"url":"wss://127.0.0.1:1","shards":3,
     "session_start_limit":{"total":1000,"remaining":999,"reset_after":0,"max_concurrency":2}}}]}])";

TEST(DiscordShardingScript, ManagerRunsThreeAutoShards) {
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(kGatewayBot);

    TempDir dir;
    const ProcessResult result =
        test::run_rvl({"run", script("manager.lua")}, options_for(gateway, rest, dir));
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    const std::string& out = result.out;
    EXPECT_TRUE(contains(out, "spawned all 3")) << out;
    for (const char* line :
         {"ready 0", "ready 1", "ready 2", "[shard 0] child 0 starting", "[shard 2] child 2 ready",
          "shardIds nil 0,1,2", "eval nil 3,13,23", "pong from 0: 0", "pong from 1: 1",
          "pong from 2: 2", "paced true", "done"}) {
        EXPECT_TRUE(contains(out, line)) << "missing \"" << line << "\" in\n" << out;
    }
    EXPECT_FALSE(contains(out, "\"op\":\"ready\"")) << "protocol lines are not forwarded";
    // A child's standard error (its log lines) is merged into what is forwarded.
    bool forwarded_log = false;
    for (size_t at = out.find("[shard 1] "); at != std::string::npos;
         at = out.find("[shard 1] ", at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        forwarded_log = forwarded_log || contains(line, "[INFO] [runtime]");
    }
    EXPECT_TRUE(forwarded_log) << out;

    // The recommended count came from the fake, with the bot token, through KILN_DISCORD_API.
    const auto asked = rest.requests("/gateway/bot", 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(test::recorded_header(asked[0], "authorization"), std::string("Bot ") + kToken);
    EXPECT_TRUE(contains(test::recorded_header(asked[0], "user-agent"), "Ravelin ("));

    // One identify per shard with its pair; shard 2 shares bucket 0 with shard 0 and came last.
    const std::vector<std::string> shards = identified_shards(gateway);
    ASSERT_EQ(shards.size(), 3u) << out;
    EXPECT_EQ(std::set<std::string>(shards.begin(), shards.end()),
              (std::set<std::string>{"[0,3]", "[1,3]", "[2,3]"}));
    EXPECT_EQ(shards[2], "[2,3]");

    // The key given to each child never shows in any output.
    EXPECT_FALSE(contains(out + result.err, "RAVELIN_SHARD_KEY"));
    EXPECT_FALSE(contains(out + result.err, "sharding-end-to-end-token"));
}

TEST(DiscordShardingScript, RecommendedCountReportsRefusalsAndBadBodies) {
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"GET","path":"/gateway/bot","responses":[
        {"status":200,"json":{"shards":5,"session_start_limit":{"max_concurrency":1}}},
        {"status":401,"json":{"message":"401: Unauthorized","code":0}},
        {"status":200,"body":"not json"}]}])");

    TempDir dir;
    const ProcessResult result =
        test::run_rvl({"run", script("recommended.lua")}, options_for(gateway, rest, dir));
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out,
                         "count 5 true\n"
                         "error AuthenticationError: 401: Unauthorized\n"
                         "error Could not parse /gateway/bot\n"))
        << result.out;
    const auto asked = rest.requests("/gateway/bot", 3);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(test::recorded_header(asked[0], "user-agent"),
              "Ravelin (https://github.com/ravelin-rt/ravelin, 1.2.4)");
}

TEST(DiscordShardingScript, ChildEndsWhenItsManagerIsKilled) {
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"GET","path":"/gateway/bot","responses":[
        {"status":200,"json":{"shards":1,"session_start_limit":{"max_concurrency":1}}}]}])");

    TempDir dir;
    ProcessOptions options = options_for(gateway, rest, dir);
    options.env["MANAGER_ONLY_SPAWN"] = "1";
    options.timeout_ms = 60000;
    // The manager is killed (SIGKILL, no chance to clean up) once its shard identified.
    options.end_when = [&gateway] { return !identified_shards(gateway).empty(); };
    const ProcessResult result = test::run_rvl({"run", script("manager.lua")}, options);
    ASSERT_TRUE(result.ended_by_test) << result.out << result.err;

    // The orphaned child sees its input end, destroys its client and closes the session.
    ASSERT_TRUE(gateway.wait_for(R"("event":"close")", 1, std::chrono::seconds(20)))
        << "the shard kept its session after its manager died";
    EXPECT_EQ(gateway.events("close")[0].get_int("code", -1), 1000);
}

TEST(DiscordShardingScript, StandaloneBotWithShardVariablesIgnoresEvalOnStdin) {
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());

    const std::string eval =
        R"({"op":"eval","id":"1","script":"print('EVALUATED') return 7","key":"k-123"})"
        "\n";
    struct Case {
        const char* name;
        const char* key;  // nullptr: none in the environment
        bool evaluates;
    };
    for (const Case& c : {Case{"no key", nullptr, false}, Case{"another key", "k-999", false},
                          Case{"the manager's key", "k-123", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ProcessOptions options = options_for(gateway, rest, dir);
        options.env["RAVELIN_SHARD_ID"] = "0";
        options.env["RAVELIN_SHARD_COUNT"] = "1";
        options.env["SHARD_BOT_STOP_AFTER_READY"] = "500";
        if (c.key != nullptr) {
            options.env["RAVELIN_SHARD_KEY"] = c.key;
        }
        options.stdin_data = eval;
        const ProcessResult result = test::run_rvl({"run", script("shard_bot.lua")}, options);
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        if (c.key == nullptr) {
            // (A keyed child also sees its input end here and shuts down, maybe before ready.)
            EXPECT_TRUE(contains(result.out, R"({"op":"ready","shardId":0})")) << result.out;
        }
        EXPECT_EQ(contains(result.out, "EVALUATED"), c.evaluates) << result.out;
        EXPECT_EQ(contains(result.out, R"("op":"evalResult")"), c.evaluates) << result.out;
    }
}

}  // namespace
}  // namespace kiln
