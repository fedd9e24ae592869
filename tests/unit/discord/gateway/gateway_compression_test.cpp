// Gateway sessions behind distributed engines, against the fake gateway (tests/fakes/
// discord-gateway.js, which deflates with node:zlib): zlib-stream payloads whole, split over
// messages and mixed with text frames; a corrupt stream ends the connection for a resume; a
// gateway proxy keeps every connection on its own URL; and the switches read from the
// environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "discord/gateway/gateway.hpp"
#include "discord/gateway/gateway_url.hpp"
#include "runtime/event_loop.hpp"
#include "support/log_capture.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"

namespace kiln::discord {
namespace {

using test::FakeGateway;

constexpr const char* kToken = "MTIzNDU2Nzg5MDEyMzQ1Njc4.Gabcde.fake-gateway-token";

// A gateway with short waits on the fake, counting the events that reach the event loop.
class Session {
  public:
    Session(FakeGateway& fake, bool zlib_stream, bool behind_proxy = false) {
        GatewayOptions options;
        options.initial_backoff_ms = 10;
        options.max_backoff_ms = 40;
        options.invalid_session_pause_ms = 10;
        options.url = fake.url("/gateway") + "/?v=10&encoding=json";
        options.zlib_stream = zlib_stream;
        options.behind_proxy = behind_proxy;
        gateway_ = std::make_unique<Gateway>(loop_, make_websocket_transport(), options);
        gateway_->set_callbacks([this](const GatewayEvent& e) { events_.push_back(e.event); },
                                [this](const Error& e) { errors_.push_back(e.message); });
        EXPECT_TRUE(gateway_->start(kToken, 513).ok());
    }
    ~Session() { gateway_.reset(); }

    bool pump_until_event(const std::string& name, std::size_t count = 1) {
        return test::pump_until(loop_, [&] { return this->count(name) >= count; });
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& e : events_) {
            n += e == name ? 1 : 0;
        }
        return n;
    }
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<std::string>& errors() const { return errors_; }

  private:
    EventLoop loop_;
    std::unique_ptr<Gateway> gateway_;
    std::vector<std::string> events_;
    std::vector<std::string> errors_;
};

std::string dispatches(int n, const char* type, std::size_t content) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += R"(,{"dispatch":")" + std::string(type) + R"(","d":{"content":")" +
               std::string(content, static_cast<char>('a' + i % 26)) + R"("}})";
    }
    return out;
}

// Every payload of the connection comes through one zlib stream, whole or cut into messages,
// with text frames between them still read.
TEST(GatewayZlibStream, PayloadsArriveInflatedInOrder) {
    struct Case {
        const char* name;
        int split;
        std::string actions;                // after READY
        std::vector<std::string> expected;  // events after "ready"
    };
    const Case cases[] = {
        {"one message per payload",
         1,
         dispatches(3, "MESSAGE_CREATE", 40),
         {"messageCreate", "messageCreate", "messageCreate"}},
        {"each payload split over three messages",
         3,
         dispatches(1, "MESSAGE_CREATE", 30000) + dispatches(1, "GUILD_CREATE", 5),
         {"messageCreate", "guildCreate"}},
        {"many payloads in one stream", 2, dispatches(200, "TYPING_START", 300),
         std::vector<std::string>(200, "typingStart")},
        {"a text frame between deflated payloads",
         1,
         dispatches(1, "MESSAGE_CREATE", 10) +
             R"(,{"raw":"{\"op\":0,\"t\":\"GUILD_CREATE\",\"s\":3,\"d\":{}}"})" +
             dispatches(1, "MESSAGE_DELETE", 10),
         {"messageCreate", "guildCreate", "messageDelete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway fake(R"([{"split":)" + std::to_string(c.split) +
                         R"(,"onIdentify":[{"ready":{}})" + c.actions + "]}]");
        ASSERT_TRUE(fake.started());
        Session session(fake, true);
        ASSERT_TRUE(session.pump_until_event("ready"));
        ASSERT_TRUE(session.pump_until_event(
            c.expected.back(), static_cast<std::size_t>(std::count(
                                   c.expected.begin(), c.expected.end(), c.expected.back()))));
        const std::vector<std::string> after_ready(session.events().begin() + 1,
                                                   session.events().end());
        EXPECT_EQ(after_ready, c.expected);
        const auto connections = fake.events("connection");
        ASSERT_EQ(connections.size(), 1u);
        EXPECT_EQ(connections[0].get_string("query", ""),
                  "?v=10&encoding=json&compress=zlib-stream");
        EXPECT_TRUE(session.errors().empty());
    }
}

// A stream that cannot be inflated ends its connection with a resumable code; the next one
// resumes, with a new stream, and asks for compression on the resume URL too.
TEST(GatewayZlibStream, CorruptStreamIsResumed) {
    FakeGateway fake(R"([{"onIdentify":[{"ready":{"session_id":"s-z","resume":"/resume"}},
                          {"dispatch":"GUILD_CREATE"},{"corrupt":true},
                          {"dispatch":"NEVER_READ"}]},
                         {"onResume":[{"resumed":true},{"dispatch":"MESSAGE_CREATE"}]}])");
    ASSERT_TRUE(fake.started());
    test::LogCapture capture(LogLevel::Warn);
    Session session(fake, true);
    ASSERT_TRUE(session.pump_until_event("messageCreate"));
    // The fake reports on its standard output; wait until the lines have arrived.
    ASSERT_TRUE(fake.wait_for(R"("index":1,"op":6)"));
    ASSERT_TRUE(fake.wait_for(R"("event":"close","index":0)"));
    EXPECT_EQ(session.count("ready"), 1u);
    EXPECT_EQ(session.count("guildCreate"), 1u);
    EXPECT_EQ(session.count("resumed"), 1u);
    EXPECT_EQ(session.count("NEVER_READ"), 0u);
    const auto closes = fake.events("close");
    ASSERT_GE(closes.size(), 1u);
    EXPECT_EQ(closes[0].get_int("code", -1), 4000);
    const auto connections = fake.events("connection");
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[1].get_string("path", ""), "/resume/");
    EXPECT_EQ(connections[1].get_string("query", ""), "?v=10&encoding=json&compress=zlib-stream");
    const auto second = fake.received(1);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0].get_int("op", -1), 6);
    EXPECT_EQ(second[0].get("d").get_string("session_id", ""), "s-z");
    ASSERT_EQ(session.errors().size(), 1u);
    EXPECT_NE(session.errors()[0].find("Corrupt zlib stream"), std::string::npos)
        << session.errors()[0];
    EXPECT_EQ(capture.count("Gateway disconnected: Corrupt zlib stream"), 1u) << capture.text();
}

// Without compression binary messages are not payloads, and the query asks for none.
TEST(GatewayZlibStream, OffByDefault) {
    FakeGateway fake(R"([{"onIdentify":[{"ready":{}},{"dispatch":"MESSAGE_CREATE"}]}])");
    ASSERT_TRUE(fake.started());
    Session session(fake, false);
    ASSERT_TRUE(session.pump_until_event("messageCreate"));
    const auto connections = fake.events("connection");
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].get_string("query", ""), "?v=10&encoding=json");
}

// Behind a gateway proxy the resume URL of READY is not followed: the Resume goes to the proxy.
TEST(GatewayProxy, ResumesAtTheConfiguredUrl) {
    struct Case {
        bool behind_proxy;
        const char* expected_path;
    };
    for (const Case& c : {Case{false, "/resume/"}, Case{true, "/gateway/"}}) {
        SCOPED_TRACE(c.behind_proxy ? "behind a proxy" : "direct");
        FakeGateway fake(R"([{"onIdentify":[{"ready":{"session_id":"s-p","resume":"/resume"}},
                              {"dispatch":"GUILD_CREATE"},{"op":7}]},{}])");
        ASSERT_TRUE(fake.started());
        Session session(fake, false, c.behind_proxy);
        ASSERT_TRUE(session.pump_until_event("resumed"));
        ASSERT_TRUE(fake.wait_for(R"("index":1,"op":6)"));
        const auto connections = fake.events("connection");
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(connections[1].get_string("path", ""), c.expected_path);
        const auto second = fake.received(1);
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second[0].get("d").get_string("session_id", ""), "s-p");
    }
}

TEST(GatewayUrls, ZlibStreamQuery) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"wss://g.test/?v=10&encoding=json",
         "wss://g.test/?v=10&encoding=json&compress=zlib-stream"},
        {"wss://g.test/?v=10&compress=zlib-stream", "wss://g.test/?v=10&compress=zlib-stream"},
        {"wss://g.test/?compress=x&v=10", "wss://g.test/?compress=x&v=10"},
        {"wss://g.test/?v=10&xcompress=1", "wss://g.test/?v=10&xcompress=1&compress=zlib-stream"},
        {"wss://g.test/?", "wss://g.test/?compress=zlib-stream"},
        {"wss://g.test/gw", "wss://g.test/gw?compress=zlib-stream"},
        {"wss://g.test/?v=10#f", "wss://g.test/?v=10&compress=zlib-stream#f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_zlib_stream_query(c.url), c.expected) << c.url;
    }
}

// Sets (or, with null, unsets) an environment variable and puts the old value back at the end.
class EnvironmentValue {
  public:
    EnvironmentValue(const char* name, const char* value) : name_(name) {
        const char* before = std::getenv(name);
        present_ = before != nullptr;
        before_ = present_ ? before : "";
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentValue() {
        if (present_) {
            ::setenv(name_, before_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

  private:
    const char* name_;
    std::string before_;
    bool present_;
};

// The proxy switch counts only with the proxy's URL; a switch without effect is told once.
TEST(GatewayUrls, EnvironmentSwitches) {
    struct Case {
        const char* compress;  // null: unset
        const char* proxy;
        const char* gateway;
        bool zlib_stream;
        bool behind_proxy;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, false, ""},
        {"zlib-stream", nullptr, nullptr, true, false, ""},
        {"off", nullptr, nullptr, false, false, ""},
        {"zstd-stream", nullptr, nullptr, false, false, "is not known"},
        {nullptr, "1", "ws://127.0.0.1:9", false, true, ""},
        {"zlib-stream", "1", "wss://proxy.test", true, true, ""},
        {nullptr, "1", nullptr, false, false, "has no effect without KILN_DISCORD_GATEWAY"},
        {nullptr, "1", "", false, false, "has no effect without KILN_DISCORD_GATEWAY"},
        {nullptr, "0", "ws://127.0.0.1:9", false, false, ""},
        {nullptr, "yes", "ws://127.0.0.1:9", false, false, "must be 1 or 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.compress ? c.compress : "-") + " " + (c.proxy ? c.proxy : "-") +
                     " " + (c.gateway ? c.gateway : "-"));
        EnvironmentValue compress("KILN_DISCORD_COMPRESS", c.compress);
        EnvironmentValue proxy("KILN_DISCORD_GATEWAY_PROXY", c.proxy);
        EnvironmentValue gateway("KILN_DISCORD_GATEWAY", c.gateway);
        test::LogCapture capture(LogLevel::Info);
        const GatewayEnvironment environment = gateway_environment(true);
        EXPECT_EQ(environment.zlib_stream, c.zlib_stream);
        EXPECT_EQ(environment.behind_proxy, c.behind_proxy);
        const std::string log = capture.text();
        if (*c.warning == '\0') {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_EQ(capture.count(c.warning), 1u) << log;
        }
        // Asked quietly (as the sharding manager does), nothing is logged.
        test::LogCapture quiet(LogLevel::Info);
        EXPECT_EQ(gateway_environment(false).behind_proxy, c.behind_proxy);
        EXPECT_EQ(quiet.text(), "");
    }
}

}  // namespace
}  // namespace kiln::discord
