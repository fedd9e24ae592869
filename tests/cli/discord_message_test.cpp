// Messages end to end: `rvl run` of a bot on the Lua library against the fake Discord gateway and
// REST API (tests/fakes/discord-gateway.js, discord-rest.js) over TLS. A message with two files
// must arrive as multipart/form-data whose payload describes attachments "0" and "1" in the order
// of the files[0] and files[1] parts; a unicode reaction must reach the API percent-encoded
// exactly once; a WebhookClient upload must arrive the same way, without the bot's token.
#include <gtest/gtest.h>

#include <string>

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

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.message-end-to-end-token";
constexpr const char* kChannel = "1100000000000000001";
constexpr const char* kCommand = "2000000000000000002";

constexpr const char* kGuildCreate = R"({"dispatch":"GUILD_CREATE","d":{
  "id":"1000000000000000001","name":"Fake Guild","owner_id":"1300000000000000001",
  "features":[],"emojis":[],"stickers":[],"member_count":1,"unavailable":false,
  "joined_at":"2024-01-01T00:00:00.000000+00:00",
  "roles":[{"id":"1000000000000000001","name":"@everyone","permissions":"101440","position":0}],
  "channels":[{"id":"1100000000000000001","type":0,"name":"general","position":0}],
  "members":[]}})";

constexpr const char* kCommandMessage = R"({"dispatch":"MESSAGE_CREATE","d":{
  "id":"2000000000000000002","channel_id":"1100000000000000001",
  "guild_id":"1000000000000000001","content":"!files","type":0,"tts":false,
  "mention_everyone":false,"mentions":[],"attachments":[],"embeds":[],
  "timestamp":"2024-05-01T12:00:00.000000+00:00",
  "author":{"id":"1300000000000000001","username":"someone","discriminator":"0"},
  "member":{"roles":[],"joined_at":"2023-01-01T00:00:00.000000+00:00","deaf":false,
            "mute":false}}})";

const Json* part_named(const Json& request, const std::string& name) {
    for (const Json& part : request.get("parts").as_array()) {
        if (part.get_string("name", "") == name) {
            return &part;
        }
    }
    return nullptr;
}

// Checks one recorded upload: multipart, payload_json first with attachments "0" and "1", then
// the two file parts with the bytes the bot sent.
void expect_two_file_upload(const Json& request, const std::string& content) {
    EXPECT_TRUE(
        contains(test::recorded_header(request, "content-type"), "multipart/form-data; boundary="));
    const auto& parts = request.get("parts").as_array();
    ASSERT_EQ(parts.size(), 3u) << request.dump(false);
    EXPECT_EQ(parts[0].get_string("name", ""), "payload_json");
    Error error;
    const Json payload = Json::parse(parts[0].get_string("data", ""), error);
    ASSERT_FALSE(error) << parts[0].get_string("data", "");
    EXPECT_EQ(payload.get_string("content", ""), content);
    EXPECT_FALSE(payload.contains("files")) << "file bytes stay out of the JSON";
    const auto& attachments = payload.get("attachments").as_array();
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].get_string("id", ""), "0");
    EXPECT_EQ(attachments[0].get_string("filename", ""), "a.txt");
    EXPECT_EQ(attachments[1].get_string("id", ""), "1");
    EXPECT_EQ(attachments[1].get_string("filename", ""), "b.bin");
    EXPECT_EQ(attachments[1].get_string("description", ""), "second file");

    const Json* first = part_named(request, "files[0]");
    const Json* second = part_named(request, "files[1]");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->get_string("filename", ""), "a.txt");
    EXPECT_EQ(test::recorded_bytes(first->get_string("data", "")), "alpha bytes");
    EXPECT_EQ(second->get_string("filename", ""), "b.bin");
    EXPECT_EQ(test::recorded_bytes(second->get_string("data", "")), "beta\r\nbytes");
}

TEST(DiscordMessageScript, FilesAsMultipartAndUnicodeReactionEncodedOnce) {
    const std::string plan = std::string(R"([{"onIdentify":[{"ready":{}},)") + kGuildCreate + "," +
                             kCommandMessage + "]}]";
    FakeGateway gateway(plan);
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"POST","path":"/channels/1100000000000000001/messages",
        "responses":[{"status":200,"json":{"id":"2000000000000000009","content":"two files",
        "channel_id":"1100000000000000001","author":{"id":"1300000000000000099",
        "username":"fakebot","bot":true},"attachments":[
          {"id":"3000000000000000001","filename":"a.txt","size":11,"url":"https://cdn/a.txt",
           "proxy_url":"https://media/a.txt"},
          {"id":"3000000000000000002","filename":"b.bin","size":11,"url":"https://cdn/b.bin",
           "proxy_url":"https://media/b.bin"}]}}]},
      {"method":"PUT","prefix":"/channels/1100000000000000001/messages/2000000000000000002/reactions/",
        "responses":[{"status":204}]},
      {"method":"POST","prefix":"/webhooks/","responses":[{"status":204}]}])");

    TempDir dir;
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["KILN_LOG"] = "info";
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_API"] = rest.api_base();
    options.env["DISCORD_TOKEN"] = kToken;
    options.timeout_ms = 60000;
    const ProcessResult result = test::run_rvl(
        {"run", std::string(KILN_TESTS_DIR) + "/cli/discord/message_bot.lua"}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "sent message 2000000000000000009 with 2 attachments"))
        << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "reacted")) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "webhook status 204")) << result.out << result.err;

    const auto sends = rest.requests(std::string("/channels/") + kChannel + "/messages", 1);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(test::recorded_header(sends[0], "authorization"), std::string("Bot ") + kToken);
    expect_two_file_upload(sends[0], "two files");

    const std::string reaction_route = std::string("/channels/") + kChannel + "/messages/" +
                                       kCommand + "/reactions/%F0%9F%91%8D/@me";
    const auto reactions = rest.requests(reaction_route, 1);
    ASSERT_EQ(reactions.size(), 1u) << "the thumbs-up reaches the API percent-encoded once";
    EXPECT_EQ(reactions[0].get_string("method", ""), "PUT");
    EXPECT_FALSE(contains(reactions[0].get_string("path", ""), "%25"));

    const auto hooks = rest.requests("/webhooks/280000000000000001/webhook-token_1", 1);
    ASSERT_EQ(hooks.size(), 1u);
    EXPECT_EQ(test::recorded_header(hooks[0], "authorization"), "")
        << "a webhook client never sends the bot's token";
    expect_two_file_upload(hooks[0], "from the webhook");

    EXPECT_FALSE(contains(result.out + result.err, "message-end-to-end-token"));
}

// A bot whose token Discord refuses (close 4004) on the library's Client, with its default
// sweepers: the failure reaches standard error as the runtime's error block (no "error" listener
// is set), and rvl ends by itself instead of waiting on the sweeper's interval.
TEST(DiscordMessageScript, RefusedTokenEndsTheBotWithTheErrorBlock) {
    FakeGateway gateway(R"([{"onIdentify":[{"close":4004,"reason":"Authentication failed"}]}])");
    ASSERT_TRUE(gateway.started());
    TempDir dir;
    dir.write("bot.lua", R"lua(
local discord = require("discord")
local client = discord.Client({ intents = { "Guilds", "GuildMessages" } })
client:on("ready", function() print("ready") end)
client:login(os.getenv("DISCORD_TOKEN"))
print("sweeping threads every " .. client.sweepers.settings.threads.interval .. " s")
)lua");
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["KILN_DISCORD_GATEWAY"] = gateway.url("/gateway");
    options.env["KILN_DISCORD_API"] = "https://127.0.0.1:1/api/v10";
    options.env["DISCORD_TOKEN"] = kToken;
    options.timeout_ms = 60000;
    const ProcessResult result = test::run_rvl({"run", dir.file("bot.lua")}, options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "sweeping threads every 3600 s")) << result.out;
    EXPECT_EQ(gateway.connections(), 1u) << "a refused token is not tried again";
    EXPECT_TRUE(contains(result.err,
                         "Runtime Error\n\nModule: discord\nFunction: Client.login\n\n"
                         "Error:\nDiscord rejected the bot token (close 4004"))
        << result.err;
    EXPECT_FALSE(contains(result.out + result.err, "message-end-to-end-token"));
}

}  // namespace
}  // namespace kiln
