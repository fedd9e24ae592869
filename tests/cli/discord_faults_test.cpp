// The client handle against misbehaving servers and settings, run by the built rvl: stalled
// script requests never hold up Discord REST, logging out ends stalled requests and drops queued
// ones, unusable endpoint overrides are refused, and a dispatch without an event name is skipped.
// The fakes are tests/fakes/http.js, discord-rest.js and discord-gateway.js over TLS.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/http_client.hpp"
#include "support/fake_server.hpp"
#include "support/run_process.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"
#include "unit/discord/rest/discord_rest_fake.hpp"

namespace kiln {
namespace {

using test::DiscordRestFake;
using test::FakeGateway;
using test::FakeServer;
using test::ProcessOptions;
using test::ProcessResult;
using test::TempDir;

constexpr const char* kToken = "MTAwMDAwMDAwMDAwMDAwMDAx.GxYzAb.end-to-end-secret-token";

// Runs Lua `source` with rvl; `env` is added to the test's settings.
ProcessResult run_script(const std::string& source, std::map<std::string, std::string> env) {
    TempDir dir;
    dir.write("t.lua", source);
    ProcessOptions options;
    options.cwd = dir.path();
    options.env = std::move(env);
    options.env.emplace("KILN_LOG", "warn");
    options.env["TEST_BOT_TOKEN"] = kToken;
    // Well below what the stalled requests would take without cancellation (a minute each).
    options.timeout_ms = 30000;
    return test::run_rvl({"run", dir.file("t.lua")}, options);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Sends one more request to a fake and waits for its report: the fake reports requests in the
// order they arrive, so every earlier report is in by then.
void settle(FakeServer& server, const std::string& url, const std::string& needle) {
    HttpRequest request;
    request.url = url;
    Error error;
    HttpClient::execute(request, error);
    EXPECT_TRUE(server.wait_for_events(needle, 1));
}

// Sixteen script requests that the server never answers take the script pool's four workers and
// fill its queue; the bot's REST call is answered all the same, and logging out then ends the
// program at once.
TEST(DiscordFaults, RestIsAnsweredWhileScriptRequestsStall) {
    FakeServer http("http.js", FakeServer::tls_args());
    ASSERT_TRUE(http.started());
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    const ProcessResult result = run_script(R"lua(
local http = require("http")
local native = require("_discord")
for i = 1, 16 do
    http.request({ url = os.getenv("TEST_HTTP_URL") .. "/stall?script=" .. i, timeout = 60000 },
                 function() print("script request returned") end)
end
local handle = native.create_handle()
handle:bind({})
handle:login(os.getenv("TEST_BOT_TOKEN"))
handle:rest("GET", "/users/@me", nil, function(err, response)
    print("rest: " .. (err or response.status))
    handle:logout()
end)
)lua",
                                            {{"TEST_HTTP_URL", http.url("https", "")},
                                             {"KILN_DISCORD_GATEWAY", gateway.url("/gateway")},
                                             {"KILN_DISCORD_API", rest.api_base()}});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("rest: 200"), std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.out.find("script request returned"), std::string::npos) << result.out;
    settle(http, http.url("https", "/echo?settled"), "/echo?settled");
    // No more script requests ran at once than the pool has workers.
    EXPECT_LE(http.count_events("/stall?script="), 4u);
}

// Logging out while REST requests stall and more wait behind them: the stalled ones end at once
// (instead of after three timeouts), the queued POSTs never reach Discord, no callback runs.
TEST(DiscordFaults, LogoutEndsStalledRequestsAndDropsQueuedOnes) {
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    rest.add_routes(R"([{"method":"GET","prefix":"/channels/","responses":[{"status":200,
                         "json":{},"delayMs":120000}]},
                        {"method":"POST","prefix":"/channels/","responses":[{"status":200,
                         "json":{}}]}])");
    const ProcessResult result = run_script(
        R"lua(
local native = require("_discord")
local runtime = require("runtime")
local handle = native.create_handle()
handle:bind({})
handle:login(os.getenv("TEST_BOT_TOKEN"))
for i = 1, 4 do
    handle:rest("GET", "/channels/" .. i .. "/messages", nil, function() print("answer") end)
end
for i = 1, 3 do
    handle:rest("POST", "/channels/9/messages", { content = "queued " .. i },
                function() print("answer") end)
end
handle:rest("POST", "/channels/9/messages", { content = "unclaimed" })
runtime.setTimeout(function()
    print("logging out")
    handle:logout()
end, 500)
)lua",
        {{"KILN_DISCORD_GATEWAY", gateway.url("/gateway")}, {"KILN_DISCORD_API", rest.api_base()}});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("logging out"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("answer"), std::string::npos) << result.out;
    settle(rest.server(), rest.url("/api/v10/users/@me"), "/users/@me");
    EXPECT_TRUE(rest.requests("/channels/9/messages").empty());
    for (int i = 1; i <= 4; ++i) {
        EXPECT_LE(rest.requests("/channels/" + std::to_string(i) + "/messages").size(), 1u) << i;
    }
}

// An endpoint override that cannot be used is refused with an error naming it: login raises,
// REST fails, and nothing is sent anywhere (least of all the token to Discord's own hosts).
TEST(DiscordFaults, UnusableEndpointOverridesAreRefused) {
    FakeGateway gateway(R"([{}])");
    ASSERT_TRUE(gateway.started());
    DiscordRestFake rest;
    ASSERT_TRUE(rest.started());
    struct Case {
        const char* variable;
        std::string value;
        const char* rest_error;
    };
    const Case cases[] = {
        {"KILN_DISCORD_API", "https://127.0.0.1:/api/v10", "Invalid KILN_DISCORD_API"},
        {"KILN_DISCORD_API", "http://api.example/api/v10", "Invalid KILN_DISCORD_API"},
        {"KILN_DISCORD_GATEWAY", "ws://gateway.example", "before login"},
        {"KILN_DISCORD_GATEWAY", "wss://127.0.0.1:/gateway", "before login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::map<std::string, std::string> env = {{"KILN_DISCORD_GATEWAY", gateway.url("/gateway")},
                                                  {"KILN_DISCORD_API", rest.api_base()}};
        env[c.variable] = c.value;
        const ProcessResult result = run_script(R"lua(
local native = require("_discord")
local handle = native.create_handle()
handle:bind({})
local ok, err = pcall(handle.login, handle, os.getenv("TEST_BOT_TOKEN"))
print("login: " .. tostring(ok) .. " | " .. tostring(err):gsub("\n", " | "))
handle:rest("GET", "/users/@me", nil, function(e) print("rest: " .. tostring(e):gsub("\n", " | ")) end)
)lua",
                                                env);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("login: false"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Function: Client.login |  | Error: | Invalid " +
                                  std::string(c.variable) + ": "),
                  std::string::npos)
            << result.out;
        const auto rest_line = result.out.find("rest: ");
        ASSERT_NE(rest_line, std::string::npos) << result.out;
        EXPECT_NE(result.out.find(c.rest_error, rest_line), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("ignored"), std::string::npos) << result.err;
    }
    EXPECT_EQ(gateway.connections(), 0u);
    settle(rest.server(), rest.url("/api/v10/users/@me"), "/users/@me");
    EXPECT_EQ(rest.requests("/users/@me").size(), 1u);  // the probe only
}

// A dispatch whose event name is missing or not a string is skipped with one warning each; the
// session goes on and later dispatches are delivered.
TEST(DiscordFaults, DispatchWithoutAnEventNameIsSkipped) {
    FakeGateway gateway(R"([{"onIdentify":[{"ready":{}},
        {"raw":"{\"op\":0,\"s\":2,\"t\":5,\"d\":{}}"},
        {"raw":"{\"op\":0,\"s\":3,\"t\":null,\"d\":{}}"},
        {"raw":"{\"op\":0,\"s\":4,\"t\":{\"a\":1},\"d\":{}}"},
        {"raw":"{\"op\":0,\"s\":5,\"d\":{}}"},
        {"dispatch":"MESSAGE_CREATE","s":6,"d":{"id":"1"}}]}])");
    ASSERT_TRUE(gateway.started());
    const ProcessResult result = run_script(R"lua(
local native = require("_discord")
local handle = native.create_handle()
local client = {}
function client:_dispatch(event, data, name)
    print("event [" .. event .. "] [" .. name .. "]")
    if event == "messageCreate" then handle:logout() end
end
handle:bind(client)
handle:login(os.getenv("TEST_BOT_TOKEN"))
)lua",
                                            {{"KILN_DISCORD_GATEWAY", gateway.url("/gateway")}});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // After the banner, exactly the two named events.
    const std::string events = "\nevent [ready] [READY]\nevent [messageCreate] [MESSAGE_CREATE]\n";
    EXPECT_TRUE(result.out.ends_with(events)) << result.out << result.err;
    EXPECT_EQ(count(result.out, "event ["), 2u) << result.out;
    EXPECT_EQ(count(result.err, "Skipped a gateway dispatch without an event name"), 4u)
        << result.err;
    EXPECT_EQ(gateway.connections(), 1u);
}

}  // namespace
}  // namespace kiln
