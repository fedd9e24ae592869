// The Lua library end to end against the fake Discord gateway and REST API
// (tests/fakes/discord-gateway.js, tests/fakes/discord-rest.js) over TLS: the bot `rvl init`
// writes answers "!ping" with its embed, and a slash-command bot answers interactions with a file
// upload, a deferred ephemeral reply and an edit of it.
#include <gtest/gtest.h>

#include <chrono>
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

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.interaction-end-to-end-token";
constexpr const char* kChannel = "1100000000000000001";
constexpr const char* kGuild = "1000000000000000001";

constexpr const char* kGuildCreate = R"({"dispatch":"GUILD_CREATE","d":{
  "id":"1000000000000000001","name":"Fake Guild","owner_id":"1300000000000000001",
  "features":[],"emojis":[],"stickers":[],"member_count":2,"unavailable":false,
  "joined_at":"2024-01-01T00:00:00.000000+00:00",
  "roles":[{"id":"1000000000000000001","name":"@everyone","permissions":"1024","position":0}],
  "channels":[{"id":"1100000000000000001","type":0,"name":"general","position":0}],
  "members":[{"user":{"id":"1300000000000000001","username":"someone","discriminator":"0"},
              "roles":[],"joined_at":"2023-01-01T00:00:00.000000+00:00","deaf":false,
              "mute":false}]}})";

std::string message_create(const std::string& id, const std::string& content,
                           const std::string& author_id, const std::string& username, bool bot) {
    return std::string(R"({"dispatch":"MESSAGE_CREATE","d":{"id":")") + id +
           R"(","channel_id":"1100000000000000001","guild_id":"1000000000000000001",)"
           R"("content":")" +
           content +
           R"(","type":0,"tts":false,"mention_everyone":false,"mentions":[],)"
           R"("attachments":[],"embeds":[],"timestamp":"2024-05-01T12:00:00.000000+00:00",)"
           R"("author":{"id":")" +
           author_id + R"(","username":")" + username + R"(","discriminator":"0","bot":)" +
           (bot ? "true" : "false") +
           R"(},"member":{"roles":[],"joined_at":"2023-01-01T00:00:00.000000+00:00",)"
           R"("deaf":false,"mute":false}}})";
}

// A slash command invocation as Discord sends it in INTERACTION_CREATE.
std::string interaction_create(const std::string& id, const std::string& token,
                               const std::string& command) {
    return std::string(R"({"dispatch":"INTERACTION_CREATE","d":{"id":")") + id +
           R"(","application_id":"1300000000000000099","type":2,"token":")" + token +
           R"(","version":1,"guild_id":"1000000000000000001",)"
           R"("channel_id":"1100000000000000001","locale":"en-US","app_permissions":"2048",)"
           R"("member":{"user":{"id":"1300000000000000001","username":"someone",)"
           R"("discriminator":"0"},"roles":[],"joined_at":"2023-01-01T00:00:00.000000+00:00",)"
           R"("permissions":"2048","deaf":false,"mute":false},)"
           R"("data":{"id":"1500000000000000001","name":")" +
           command + R"(","type":1}}})";
}

ProcessOptions fake_discord(const TempDir& dir, const FakeGateway& gateway,
                            const DiscordRestFake& rest) {
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_API"] = rest.api_base();
    options.env["DISCORD_TOKEN"] = kToken;
    options.timeout_ms = 60000;
    return options;
}

// `rvl init` in an empty folder, then the written bot.lua, unchanged: it ignores a bot's "!ping"
// and a user's "hello", answers the user's "!ping" with the Gold "Pong" embed as a reply. The bot
// runs until stopped, so the test ends it once the reply has arrived.
TEST(DiscordStarterScript, InitBotAnswersPingWithItsEmbed) {
    const std::string plan =
        std::string(R"([{"onIdentify":[{"ready":{}},)") + kGuildCreate + "," +
        message_create("2000000000000000001", "!ping", "1300000000000000099", "fakebot", true) +
        "," +
        message_create("2000000000000000002", "hello", "1300000000000000001", "someone", false) +
        "," +
        message_create("2000000000000000003", "!ping", "1300000000000000001", "someone", false) +
        "]}]";
    FakeGateway gateway(plan);
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"POST","path":"/channels/1100000000000000001/messages",
        "responses":[{"status":200,"json":{"id":"2000000000000000009",
        "channel_id":"1100000000000000001","embeds":[{"title":"Pong","color":15844367}],
        "author":{"id":"1300000000000000099","username":"fakebot","bot":true}}}]}])");

    TempDir dir;
    ProcessOptions init;
    init.cwd = dir.path();
    const ProcessResult written = test::run_rvl({"init"}, init);
    ASSERT_EQ(written.exit_code, 0) << written.out << written.err;

    const std::string route = std::string("/channels/") + kChannel + "/messages";
    ProcessOptions options = fake_discord(dir, gateway, rest);
    options.end_when = [&] { return !rest.requests(route, 0, std::chrono::seconds(0)).empty(); };
    const ProcessResult result = test::run_rvl({"run", "bot.lua"}, options);
    ASSERT_TRUE(result.ended_by_test) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Bot is ready.")) << result.out;

    ASSERT_TRUE(gateway.wait_for(R"("op":2)"));
    const auto identify = gateway.received(0);
    ASSERT_FALSE(identify.empty());
    EXPECT_EQ(identify[0].get("d").get_int("intents", -1), 33281);

    const auto posts = rest.requests(route, 1);
    ASSERT_EQ(posts.size(), 1u) << "only the user's !ping is answered";
    EXPECT_EQ(test::recorded_header(posts[0], "authorization"), std::string("Bot ") + kToken);
    Error error;
    const Json body = Json::parse(posts[0].get_string("body", ""), error);
    ASSERT_FALSE(error) << posts[0].get_string("body", "");
    EXPECT_EQ(body.get("embeds").dump(), R"([{"color":15844367,"title":"Pong"}])");
    const Json& reference = body.get("message_reference");
    EXPECT_EQ(reference.get_string("message_id", ""), "2000000000000000003");
    EXPECT_EQ(reference.get_string("channel_id", ""), kChannel);
    EXPECT_EQ(reference.get_string("guild_id", ""), kGuild);
    EXPECT_FALSE(contains(result.out + result.err, kToken));
}

// A slash-command bot: a reply with a file arrives as multipart with payload_json exactly
// { type, data } and the file as files[0]; deferReply(true) sends flags 64 and editReply
// PATCHes the original response.
TEST(DiscordInteractionScript, RepliesWithFilesDefersAndEdits) {
    const std::string plan = std::string(R"([{"onIdentify":[{"ready":{}},)") + kGuildCreate + "," +
                             interaction_create("1600000000000000001", "upload-token", "upload") +
                             "," + interaction_create("1600000000000000002", "slow-token", "slow") +
                             "]}]";
    FakeGateway gateway(plan);
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"POST","prefix":"/interactions/","responses":[{"status":204}]},
        {"method":"PATCH","path":"/webhooks/1300000000000000099/slow-token/messages/@original",
         "responses":[{"status":200,"json":{"id":"2000000000000000042","content":"done thinking",
         "channel_id":"1100000000000000001","flags":64,
         "author":{"id":"1300000000000000099","username":"fakebot","bot":true}}}]}])");

    TempDir dir;
    const ProcessResult result =
        test::run_rvl({"run", std::string(KILN_TESTS_DIR) + "/cli/discord/interaction_bot.lua"},
                      fake_discord(dir, gateway, rest));
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "command /upload from someone")) << result.out;
    EXPECT_TRUE(contains(result.out, "upload done")) << result.out;
    EXPECT_TRUE(contains(result.out, "edited reply 2000000000000000042")) << result.out;
    EXPECT_TRUE(contains(result.out, "slow done")) << result.out;

    const auto upload = rest.requests("/interactions/1600000000000000001/upload-token/callback", 1);
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_TRUE(contains(test::recorded_header(upload[0], "content-type"), "multipart/form-data"));
    const Json& parts = upload[0].get("parts");
    ASSERT_EQ(parts.as_array().size(), 2u);
    EXPECT_EQ(parts.at(0).get_string("name", ""), "payload_json");
    EXPECT_EQ(parts.at(0).get_string("data", ""),
              R"({"data":{"attachments":[{"description":"a greeting","filename":"hello.txt",)"
              R"("id":"0"}],"content":"here it is"},"type":4})");
    EXPECT_EQ(parts.at(1).get_string("name", ""), "files[0]");
    EXPECT_EQ(parts.at(1).get_string("filename", ""), "hello.txt");
    EXPECT_EQ(parts.at(1).get_string("data", ""), "hello from a file\n");

    const auto deferred = rest.requests("/interactions/1600000000000000002/slow-token/callback", 1);
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(test::recorded_header(deferred[0], "content-type"), "application/json");
    EXPECT_EQ(deferred[0].get_string("body", ""), R"({"data":{"flags":64},"type":5})");

    const auto edits =
        rest.requests("/webhooks/1300000000000000099/slow-token/messages/@original", 1);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].get_string("method", ""), "PATCH");
    EXPECT_EQ(edits[0].get_string("body", ""), R"({"content":"done thinking"})");
    EXPECT_FALSE(contains(result.out + result.err, kToken));
}

}  // namespace
}  // namespace kiln
