// The native `_discord` module as scripts see it, run by the built rvl against the fake Discord
// gateway and REST API (tests/fakes/discord-gateway.js, tests/fakes/discord-rest.js) over TLS.
#include <gtest/gtest.h>

#include <map>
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

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.end-to-end-secret-token";

// Runs `script` (a file path, or Lua source written to t.lua) with both fakes configured.
class DiscordScript {
  public:
    DiscordScript(FakeGateway& gateway, DiscordRestFake* rest) : gateway_(gateway), rest_(rest) {}

    ProcessResult run_source(const std::string& source, const std::string& log_level = "info") {
        dir_.write("t.lua", source);
        return run(dir_.file("t.lua"), log_level);
    }

    ProcessResult run(const std::string& path, const std::string& log_level = "info") {
        ProcessOptions options;
        options.cwd = dir_.path();
        options.env["KILN_LOG"] = log_level;
        options.env["KILN_DISCORD_GATEWAY"] = gateway_.url("/gateway");
        options.env["KILN_DISCORD_API"] =
            rest_ != nullptr ? rest_->api_base() : "https://127.0.0.1:1/api/v10";
        options.env["TEST_BOT_TOKEN"] = kToken;
        options.timeout_ms = 60000;
        return test::run_rvl({"run", path}, options);
    }

  private:
    FakeGateway& gateway_;
    DiscordRestFake* rest_;
    TempDir dir_;
};

// The whole road: READY and MESSAGE_CREATE from the gateway reach client:_dispatch; the script
// answers through REST with JSON and with a file; logout ends rvl with exit code 0. The trace
// log of the run never shows the token.
TEST(DiscordHandleScript, ReplyBotEndToEnd) {
    FakeGateway gateway(R"([{"onIdentify":[{"ready":{}},
        {"dispatch":"MESSAGE_CREATE","d":{"id":"555","channel_id":"123","content":"ping",
         "author":{"id":"7","username":"someone"}}}]}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"POST","path":"/channels/123/messages",
                         "responses":[{"status":200,"json":{"id":"900"}}]}])");

    DiscordScript script(gateway, &rest);
    const ProcessResult result =
        script.run(std::string(KILN_TESTS_DIR) + "/cli/discord/reply_bot.lua", "trace");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "logged in, ping -1, last ping 0")) << result.out;
    EXPECT_TRUE(contains(result.out, "event ready (READY)")) << result.out;
    EXPECT_TRUE(contains(result.out, "ready as fakebot, handle ready: true")) << result.out;
    EXPECT_TRUE(contains(result.out, "event messageCreate (MESSAGE_CREATE)")) << result.out;
    EXPECT_TRUE(contains(result.out, "message: ping"));
    EXPECT_TRUE(contains(result.out, "reply 1: status 200, id 900")) << result.out;
    EXPECT_TRUE(contains(result.out, "reply 2: status 200, id 900")) << result.out;

    ASSERT_TRUE(gateway.wait_for(R"("op":2)"));
    const auto identify = gateway.received(0);
    ASSERT_FALSE(identify.empty());
    EXPECT_EQ(identify[0].get_int("op", -1), 2);
    EXPECT_EQ(identify[0].get("d").get_string("token", ""), kToken);
    EXPECT_EQ(identify[0].get("d").get_int("intents", -1), 512 | 32768);

    const auto posts = rest.requests("/channels/123/messages", 2);
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& post : posts) {
        EXPECT_EQ(test::recorded_header(post, "authorization"), std::string("Bot ") + kToken);
    }
    EXPECT_EQ(test::recorded_header(posts[0], "content-type"), "application/json");
    EXPECT_EQ(posts[0].get_string("body", ""),
              R"({"content":"pong","message_reference":{"message_id":"555"}})");
    EXPECT_TRUE(contains(test::recorded_header(posts[1], "content-type"), "multipart/form-data"));
    const Json& parts = posts[1].get("parts");
    ASSERT_EQ(parts.as_array().size(), 2u);
    EXPECT_EQ(parts.at(0).get_string("name", ""), "payload_json");
    EXPECT_EQ(parts.at(0).get_string("data", ""),
              R"({"attachments":[{"description":"notes","filename":"notes.txt","id":0}],)"
              R"("content":"here is a file"})");
    EXPECT_EQ(parts.at(1).get_string("name", ""), "files[0]");
    EXPECT_EQ(parts.at(1).get_string("filename", ""), "notes.txt");
    EXPECT_EQ(parts.at(1).get_string("contentType", ""), "text/plain");
    EXPECT_EQ(parts.at(1).get_string("data", ""), "line one\nline two\n");

    EXPECT_TRUE(gateway.wait_for(R"("event":"close")"));
    EXPECT_EQ(gateway.events("close")[0].get_int("code", -1), 1000);
    EXPECT_TRUE(contains(result.out, "[TRACE] [discord] Gateway send"));
    EXPECT_FALSE(contains(result.out + result.err, kToken));
    EXPECT_FALSE(contains(result.out + result.err, "end-to-end-secret-token"));
}

// Behaviour of the handle's methods around login and logout.
TEST(DiscordHandleScript, LoginLogoutAndGatewayMethods) {
    FakeGateway gateway(R"([{"interval":100}])");
    ASSERT_TRUE(gateway.started());
    DiscordScript script(gateway, nullptr);
    const ProcessResult result = script.run_source(R"lua(
local native = require("_discord")
local runtime = require("runtime")
local handle = native.create_handle()
local function try(f) local ok, err = pcall(f) return ok and "ok" or err end
print("send before login: " .. try(function() handle:send(3, {}) end))
print("voice before login: " .. try(function() handle:voice_state("1", "2") end))
print("short token: " .. try(function() handle:login(string.rep("a", 19)) end))
print("token with line break: " ..
      try(function() handle:login(string.rep("a", 30) .. "\n") end):gsub("\n", " | "))
print("ready " .. tostring(handle:ready()) .. ", ping " .. handle:ping() .. ", last " ..
      handle:lastPingTimestamp())
handle:presence({ status = "idle" })  -- no gateway yet: ignored
local client = {}
function client:_dispatch(event)
    print("event " .. event)
    if event == "ready" then
        handle:presence({ status = "dnd", since = 0, afk = false,
                          activities = { { name = "tests", type = 0 } } })
        handle:voice_state("10", 20, 1, false)
        handle:send(8, "not a table")
        runtime.setTimeout(function()
            print("ping known: " .. tostring(handle:ping() >= 0))
            handle:logout()
            print("send after logout: " .. try(function() handle:send(3, {}) end))
        end, 1000)
    end
end
handle:bind(client)
handle:login(string.rep("b", 20), 1, 0, 1)
runtime.setTimeout(function() print("never") end, 60000)
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "send before login: Runtime Error")) << result.out;
    EXPECT_TRUE(contains(result.out, "Function: Client.send\n\nError:\nGateway is not connected"));
    EXPECT_TRUE(contains(result.out,
                         "Function: Client.voiceState\n\nError:\nGateway is not "
                         "connected"));
    EXPECT_TRUE(contains(result.out, "Function: Client.login\n\nError:\nInvalid bot token"));
    EXPECT_TRUE(contains(result.out,
                         "token with line break: Runtime Error |  | Module: discord | Function: "
                         "Client.login |  | Error: | Invalid bot token"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "ready false, ping -1, last 0")) << result.out;
    EXPECT_TRUE(contains(result.out, "event ready")) << result.out;
    EXPECT_TRUE(contains(result.out, "ping known: true")) << result.out;
    EXPECT_TRUE(contains(result.out, "send after logout: ok")) << result.out;
    EXPECT_FALSE(contains(result.out, "never"));

    ASSERT_TRUE(gateway.wait_for(R"("op":8)"));
    const auto received = gateway.received(0);
    ASSERT_FALSE(received.empty());
    const Json& identify = received[0].get("d");
    EXPECT_EQ(identify.get_string("token", ""), std::string(20, 'b'));
    EXPECT_EQ(identify.get("shard").dump(), "[0,1]");
    EXPECT_FALSE(identify.contains("presence"));
    std::vector<std::string> queued;
    for (const auto& payload : received) {
        const auto op = payload.get_int("op", -1);
        if (op == 3 || op == 4 || op == 8) {
            queued.push_back(payload.get("d").dump());
        }
    }
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0],
              R"({"activities":[{"name":"tests","type":0}],"afk":false,"since":0,"status":"dnd"})");
    EXPECT_EQ(queued[1],
              R"({"channel_id":"20","guild_id":"10","self_deaf":false,"self_mute":true})");
    EXPECT_EQ(queued[2], "{}");
}

// REST bodies: files taken out of the JSON into multipart parts, string bodies as they are,
// failures delivered to the callback or logged. The script drops its handle once every request
// is under way: each request keeps the program alive until it has been delivered (a callback-less
// one by its ERROR line), so the run ends exactly when all seven have been.
TEST(DiscordHandleScript, RestBodiesAndFailures) {
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"*","prefix":"/channels/","responses":[{"status":200,
                         "json":{"ok":true}}]},
                        {"method":"GET","path":"/missing","responses":[{"status":404,
                         "json":{"message":"Unknown"}}]}])");
    DiscordScript script(gateway, &rest);
    const ProcessResult result = script.run_source(R"lua(
local native = require("_discord")
local handle = native.create_handle()
local function report(label)
    return function(err, response)
        if err then
            print(label .. " error: " .. (err:match("Error:\n([^\n]*)") or err))
        else
            print(label .. " status " .. response.status .. " json " .. tostring(response.json.ok))
        end
    end
end
handle:bind({})
handle:login(os.getenv("TEST_BOT_TOKEN"))
handle:rest("POST", "/channels/1/messages", {
    content = "three entries",
    files = {
        { data = "first data" },
        { filename = "empty.bin", data = "" },
        { filename = "third.bin", source = "third\0data", content_type = "application/x-test" },
    },
}, report("files"))
handle:rest("PATCH", "/channels/2", "{\"name\":\"raw\"}", report("string"))
handle:rest("POST", "/channels/3/messages", { content = "kept", attachments = {},
                                              files = { { filename = "a", data = "b" } } },
            report("attachments"))
handle:rest("GET", "/missing", nil, report("missing"))
handle:rest("GET", "/missing", nil)
handle:rest("GET", "/channels/4", nil, function() error("callback exploded") end)
handle:rest("GET", "/channels/5", nil, function() print("last delivered") end)
-- The collected handle stops its session and no longer keeps the program running; the requests
-- still do, each until it has been delivered.
handle = nil
collectgarbage()
collectgarbage()
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "files status 200 json true")) << result.out;
    EXPECT_TRUE(contains(result.out, "string status 200 json true")) << result.out;
    EXPECT_TRUE(contains(result.out, "attachments status 200 json true")) << result.out;
    EXPECT_TRUE(contains(result.out, "missing error: Discord API returned 404")) << result.out;
    EXPECT_TRUE(contains(result.out, "last delivered")) << result.out;
    // The callback-less 404 is logged; the one with a callback is not.
    std::size_t logged_404 = 0;
    for (auto at = result.err.find("[ERROR] [discord] Discord API returned 404");
         at != std::string::npos;
         at = result.err.find("[ERROR] [discord] Discord API returned 404", at + 1)) {
        ++logged_404;
    }
    EXPECT_EQ(logged_404, 1u) << result.err;
    EXPECT_TRUE(contains(result.err, "callback exploded")) << result.err;

    const auto files = rest.requests("/channels/1/messages", 1);
    ASSERT_EQ(files.size(), 1u);
    const Json& parts = files[0].get("parts");
    ASSERT_EQ(parts.as_array().size(), 3u);
    EXPECT_EQ(parts.at(0).get_string("data", ""),
              R"({"attachments":[{"filename":"file1","id":0},{"filename":"third.bin","id":1}],)"
              R"("content":"three entries"})");
    EXPECT_EQ(parts.at(1).get_string("filename", ""), "file1");
    EXPECT_EQ(parts.at(1).get_string("data", ""), "first data");
    EXPECT_EQ(parts.at(2).get_string("name", ""), "files[1]");
    EXPECT_EQ(parts.at(2).get_string("filename", ""), "third.bin");
    EXPECT_EQ(parts.at(2).get_string("contentType", ""), "application/x-test");
    EXPECT_EQ(test::recorded_bytes(parts.at(2).get_string("data", "")),
              std::string("third\0data", 10));

    const auto raw = rest.requests("/channels/2", 1);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].get_string("body", ""), R"({"name":"raw"})");
    const auto kept = rest.requests("/channels/3/messages", 1);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(contains(kept[0].get("parts").at(0).get_string("data", ""), R"("attachments":{})"));
}

// Discord refusing the session for good (4014): the client's error listener hears it once, with
// what to change, and rvl ends by itself because nothing is left to wait for.
TEST(DiscordHandleScript, DisallowedIntentsEndTheProgram) {
    FakeGateway gateway(R"([{"onIdentify":[{"close":4014,"reason":"Disallowed intent(s)."}]}])");
    ASSERT_TRUE(gateway.started());
    DiscordScript script(gateway, nullptr);
    const ProcessResult result = script.run_source(R"lua(
local native = require("_discord")
local handle = native.create_handle()
local client = {}
function client:_dispatch(event) print("event " .. event) end
function client:_emit(kind, text) print("emit " .. kind .. ": " .. text:gsub("\n", " | ")) end
handle:bind(client)
handle:login(os.getenv("TEST_BOT_TOKEN"), native.intent_bit("GUILD_MEMBERS") |
             native.intent_bit("message-content") | native.intent_bit("Guilds"))
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(gateway.connections(), 1u);
    std::size_t emits = 0;
    for (std::size_t at = result.out.find("emit error"); at != std::string::npos;
         at = result.out.find("emit error", at + 1)) {
        ++emits;
    }
    EXPECT_EQ(emits, 1u) << result.out;
    EXPECT_TRUE(contains(result.out,
                         "Switch on Server Members Intent, Message Content Intent "
                         "under Privileged Gateway Intents"))
        << result.out;
    EXPECT_TRUE(contains(result.err,
                         "[ERROR] [discord] Discord refused the privileged gateway "
                         "intents"))
        << result.err;
}

// A failing listener is logged and the session goes on; a handle that is collected while
// logged in lets the program end.
TEST(DiscordHandleScript, FailingDispatchAndCollectedHandle) {
    FakeGateway gateway(R"([{"onIdentify":[{"ready":{}},{"dispatch":"TYPING_START"},
                                            {"dispatch":"MESSAGE_CREATE"}]}])");
    ASSERT_TRUE(gateway.started());
    DiscordScript script(gateway, nullptr);
    const ProcessResult result = script.run_source(R"lua(
local native = require("_discord")
local handle = native.create_handle()
local client = {}
function client:_dispatch(event)
    if event == "typingStart" then error("listener broke") end
    if event == "messageCreate" then error({}) end
    print("event " .. event)
    if event == "ready" then return end
end
handle:bind(client)
handle:login(os.getenv("TEST_BOT_TOKEN"))
require("runtime").setTimeout(function()
    handle = nil
    collectgarbage()
    collectgarbage()
    print("collected")
end, 500)
)lua");
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "event ready"));
    EXPECT_TRUE(contains(result.out, "collected"));
    EXPECT_TRUE(contains(result.err, "listener broke")) << result.err;
    EXPECT_TRUE(contains(result.err, "stack traceback")) << result.err;
    EXPECT_TRUE(contains(result.err, "[ERROR] [discord] ")) << result.err;
}

}  // namespace
}  // namespace kiln
