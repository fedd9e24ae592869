// Gateway sessions against the fake Discord gateway (tests/fakes/discord-gateway.js) over TLS:
// identify, heartbeats, resume after op 7 and missed acknowledgements, invalid sessions, close
// codes, malformed payloads, queued payloads and stop().
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discord/gateway/gateway.hpp"
#include "discord/gateway/intents.hpp"
#include "runtime/event_loop.hpp"
#include "support/log_capture.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"

namespace kiln::discord {
namespace {

using namespace std::chrono_literals;
using test::FakeGateway;

constexpr const char* kToken = "MTIzNDU2Nzg5MDEyMzQ1Njc4.Gabcde.fake-gateway-token";

// A gateway with short waits, connected to a fake, recording what reaches the event loop.
class Session {
  public:
    explicit Session(FakeGateway& fake, GatewayOptions options = fast_options(),
                     const std::string& path = "/gateway") {
        options.url = with_query(fake.url(path));
        gateway_ = std::make_unique<Gateway>(loop_, make_websocket_transport(), options);
        gateway_->set_callbacks([this](const GatewayEvent& e) { events_.push_back(e.event); },
                                [this](const Error& e) { errors_.push_back(e); },
                                [this] { ++ends_; });
    }
    ~Session() { gateway_.reset(); }

    static GatewayOptions fast_options() {
        GatewayOptions options;
        options.initial_backoff_ms = 10;
        options.max_backoff_ms = 40;
        options.invalid_session_pause_ms = 10;
        return options;
    }
    static std::string with_query(const std::string& url) { return url + "/?v=10&encoding=json"; }

    Gateway& gateway() { return *gateway_; }
    void start(std::int64_t intents = 513) { ASSERT_TRUE(gateway_->start(kToken, intents).ok()); }
    bool pump_until_event(const std::string& name, std::size_t count = 1) {
        return test::pump_until(loop_, [&] { return count_events(name) >= count; });
    }
    bool pump_until(const std::function<bool()>& done) { return test::pump_until(loop_, done); }
    void pump_for(std::chrono::milliseconds duration) { test::pump_for(loop_, duration); }
    std::size_t count_events(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& e : events_) {
            n += e == name ? 1 : 0;
        }
        return n;
    }
    const std::vector<std::string>& events() const { return events_; }
    const std::vector<Error>& errors() const { return errors_; }
    int ends() const { return ends_; }

  private:
    EventLoop loop_;
    std::unique_ptr<Gateway> gateway_;
    std::vector<std::string> events_;
    std::vector<Error> errors_;
    int ends_ = 0;
};

TEST(GatewaySession, IdentifiesAndHeartbeatsWithTheLastSequence) {
    FakeGateway fake(R"([{"interval":150,"onIdentify":[{"ready":{}},
                         {"dispatch":"MESSAGE_CREATE","d":{"content":"hi"}}]}])");
    ASSERT_TRUE(fake.started());
    Session session(fake);
    session.start(33281);
    ASSERT_TRUE(session.pump_until_event("messageCreate"));
    EXPECT_TRUE(session.gateway().is_ready());
    ASSERT_TRUE(fake.wait_for(R"("op":1)", 2));

    const auto received = fake.received(0);
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0].get_int("op", -1), 2);
    const Json& identify = received[0].get("d");
    EXPECT_EQ(identify.get_string("token", ""), kToken);
    EXPECT_EQ(identify.get_int("intents", -1), 33281);
    EXPECT_EQ(identify.get("properties").get_string("os", ""), "linux");
    std::vector<std::string> heartbeats;
    for (const auto& payload : received) {
        if (payload.get_int("op", -1) == 1) {
            heartbeats.push_back(payload.get("d").dump());
        }
    }
    ASSERT_GE(heartbeats.size(), 2u);
    EXPECT_EQ(heartbeats[0], "null");  // sent right after Hello, before any dispatch
    EXPECT_EQ(heartbeats[1], "2");     // READY was 1, MESSAGE_CREATE 2
    EXPECT_TRUE(session.pump_until([&] { return session.gateway().latency() >= 0; }));
    EXPECT_GT(session.gateway().last_ping_timestamp(), 0);
    EXPECT_EQ(fake.connections(), 1u);
    EXPECT_TRUE(session.errors().empty());
}

// stop() closes the transport from another thread, which cancels its connects; a later start()
// on the same gateway connects again all the same.
TEST(GatewaySession, StartAfterStopConnectsAgain) {
    FakeGateway fake(R"([{"onIdentify":[{"ready":{}}]},{"onIdentify":[{"ready":{}}]}])");
    ASSERT_TRUE(fake.started());
    Session session(fake);
    session.start();
    ASSERT_TRUE(session.pump_until_event("ready"));
    session.gateway().stop();
    session.start();
    ASSERT_TRUE(session.pump_until_event("ready", 2));
    EXPECT_EQ(fake.connections(), 2u);
}

// Payloads queued just before a stop still leave with a ready session, ahead of its close: a
// bot that leaves a voice channel and logs out at once sends the leave.
TEST(GatewaySession, PayloadsQueuedBeforeStopAreSent) {
    FakeGateway fake(R"([{"onIdentify":[{"ready":{}}]}])");
    ASSERT_TRUE(fake.started());
    Session session(fake);
    session.start();
    ASSERT_TRUE(session.pump_until_event("ready"));
    Error error;
    session.gateway().enqueue(4, Json::parse(R"({"guild_id":"1","channel_id":null})", error));
    EXPECT_TRUE(session.gateway().stop());
    ASSERT_TRUE(fake.wait_for(R"("event":"close")"));
    ASSERT_TRUE(fake.wait_for(R"("event":"received","index":0,"op":4)"));
    EXPECT_EQ(fake.events("close")[0].get_int("code", -1), 1000);
}

// Reconnections that mean to resume: the old connection is closed with 4000 (1000 would end the
// session on Discord's side) and Resume goes to the resume URL with the session id and sequence.
TEST(GatewaySession, ResumesAfterReconnectRequestOrMissingAck) {
    struct Case {
        const char* name;
        std::string first_connection;
        const char* expected_path;
        const char* expected_query;
    };
    const Case cases[] = {
        {"op 7, resume URL without a query",
         R"({"onIdentify":[{"ready":{"session_id":"s-7","resume":"/resume"}},
             {"dispatch":"GUILD_CREATE"},{"op":7}]})",
         "/resume/", "?v=10&encoding=json"},
        {"op 7, resume URL with its own query",
         R"({"onIdentify":[{"ready":{"session_id":"s-7","resume":"/resume","query":true}},
             {"dispatch":"GUILD_CREATE"},{"op":7}]})",
         "/resume", "?v=10&encoding=json&from=ready"},
        {"heartbeat never acknowledged",
         R"({"interval":100,"ack":false,"onIdentify":[{"ready":{"session_id":"s-7",
             "resume":"/resume"}},{"dispatch":"GUILD_CREATE"}]})",
         "/resume/", "?v=10&encoding=json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway fake("[" + c.first_connection + ",{}]");
        ASSERT_TRUE(fake.started());
        Session session(fake);
        session.start();
        ASSERT_TRUE(session.pump_until_event("resumed"));
        // The fake reports on its standard output; wait until the lines have arrived.
        ASSERT_TRUE(fake.wait_for(R"("index":1,"op":6)"));
        ASSERT_TRUE(fake.wait_for(R"("event":"close","index":0)"));

        const auto closes = fake.events("close");
        ASSERT_GE(closes.size(), 1u);
        EXPECT_EQ(closes[0].get_int("index", -1), 0);
        EXPECT_EQ(closes[0].get_int("code", -1), 4000);
        const auto connections = fake.events("connection");
        ASSERT_EQ(connections.size(), 2u);
        EXPECT_EQ(connections[0].get_string("path", ""), "/gateway/");
        EXPECT_EQ(connections[1].get_string("path", ""), c.expected_path);
        EXPECT_EQ(connections[1].get_string("query", ""), c.expected_query);
        const auto second = fake.received(1);
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(second[0].get_int("op", -1), 6);
        const Json& resume = second[0].get("d");
        EXPECT_EQ(resume.get_string("token", ""), kToken);
        EXPECT_EQ(resume.get_string("session_id", ""), "s-7");
        EXPECT_EQ(resume.get_int("seq", -1), 2);
        EXPECT_EQ(session.count_events("ready"), 1u);
        EXPECT_EQ(session.count_events("guildCreate"), 1u);
    }
}

TEST(GatewaySession, InvalidSessionAnswers) {
    struct Case {
        const char* name;
        std::string plan;
        std::vector<std::int64_t> last_connection_ops;  // ops sent, heartbeats left out
        std::size_t invalidated;
        const char* final_event;
        std::size_t final_count;
    };
    const Case cases[] = {
        {"op 9 false after Identify: invalidated, then Identify again",
         R"([{"onIdentify":[[{"op":9,"d":false}],[{"ready":{}}]]}])",
         {2, 2},
         1,
         "ready",
         1},
        {"Resume answered with op 9 true: Resume again",
         R"([{"onIdentify":[{"ready":{}},{"close":4000}]},
             {"onResume":[[{"op":9,"d":true}],[{"resumed":true}]]}])",
         {6, 6},
         0,
         "resumed",
         1},
        {"Resume answered with op 9 false: invalidated, then Identify",
         R"([{"onIdentify":[{"ready":{}},{"close":4000}]},
             {"onResume":[{"op":9,"d":false}]}])",
         {6, 2},
         1,
         "ready",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway fake(c.plan);
        ASSERT_TRUE(fake.started());
        Session session(fake);
        session.start();
        ASSERT_TRUE(session.pump_until_event(c.final_event, c.final_count));
        const int last_index = c.last_connection_ops[0] == 6 ? 1 : 0;
        const std::int64_t last_op = c.last_connection_ops.back();
        std::size_t last_op_count = 0;
        for (auto op : c.last_connection_ops) {
            last_op_count += op == last_op ? 1 : 0;
        }
        ASSERT_TRUE(fake.wait_for(
            "\"index\":" + std::to_string(last_index) + ",\"op\":" + std::to_string(last_op),
            last_op_count));
        EXPECT_EQ(session.count_events("invalidated"), c.invalidated);
        const int last = static_cast<int>(fake.connections()) - 1;
        std::vector<std::int64_t> ops;
        for (auto op : fake.received_ops(last)) {
            if (op != 1) {
                ops.push_back(op);
            }
        }
        EXPECT_EQ(ops, c.last_connection_ops);
    }
}

// Close codes: routine ones reconnect; Discord's final ones stop with one clear error.
TEST(GatewaySession, CloseCodes) {
    struct Case {
        int code;
        std::int64_t intents;
        bool reconnects;
        const char* message_part;
    };
    const std::int64_t privileged = kIntentGuildMembers | kIntentMessageContent | 1;
    const Case cases[] = {
        {4000, 1, true, "4000"},
        {4007, 1, true, "4007"},
        {4004, 1, false, "Discord rejected the bot token"},
        {4013, 1 << 30, false, "intents value 1073741824"},
        {4014, privileged, false, "Switch on Server Members Intent, Message Content Intent"},
        {4014, kIntentGuildPresences, false, "Switch on Presence Intent under Privileged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeGateway fake(R"([{"onIdentify":[{"ready":{"session_id":"s"}},{"close":)" +
                         std::to_string(c.code) + R"(,"reason":"closing"}]},{}])");
        ASSERT_TRUE(fake.started());
        Session session(fake);
        session.start(c.intents);
        ASSERT_TRUE(session.pump_until([&] { return !session.errors().empty(); }));
        if (c.reconnects) {
            ASSERT_TRUE(fake.wait_for(R"("index":1)"));
            ASSERT_TRUE(session.pump_until_event(c.code == 4007 ? "ready" : "resumed",
                                                 c.code == 4007 ? 2 : 1));
            ASSERT_TRUE(fake.wait_for(R"("index":1,"op":)"));
            // 4007 (invalid sequence) cannot be resumed: the next connection identifies.
            EXPECT_EQ(fake.received(1)[0].get_int("op", -1), c.code == 4007 ? 2 : 6);
            EXPECT_NE(session.errors()[0].message.find(c.message_part), std::string::npos)
                << session.errors()[0].message;
            continue;
        }
        ASSERT_TRUE(session.pump_until([&] { return session.ends() == 1; }));
        session.pump_for(200ms);  // many back-off periods: no new attempt may start
        EXPECT_EQ(fake.connections(), 1u);
        ASSERT_EQ(session.errors().size(), 1u);
        const Error& error = session.errors()[0];
        EXPECT_EQ(error.code, kErrDiscord);
        EXPECT_EQ(error.function, "Client.login");
        EXPECT_NE(error.message.find(c.message_part), std::string::npos) << error.message;
        EXPECT_NE(error.message.find("will not reconnect"), std::string::npos);
        EXPECT_FALSE(session.gateway().is_ready());
        EXPECT_FALSE(session.gateway().stop()) << "the session thread has ended by itself";
    }
}

// The back-off doubles over failed connections up to its limit, and starts again from the
// first step once a connection has reached READY or RESUMED.
TEST(GatewaySession, BackoffDoublesAndResetsAfterASessionWorked) {
    const std::string fail = R"({"hello":false,"onOpen":[{"close":4000}]})";
    FakeGateway fake("[" + fail + "," + fail + "," + fail + "," + fail +
                     R"(,{"onIdentify":[{"ready":{}},{"close":4000}]},)" + fail + ",{}]");
    ASSERT_TRUE(fake.started());
    GatewayOptions options = Session::fast_options();
    options.initial_backoff_ms = 10;
    options.max_backoff_ms = 40;
    std::mutex mutex;
    std::vector<std::int64_t> delays;
    options.on_backoff = [&](std::int64_t ms) {
        std::lock_guard lock(mutex);
        delays.push_back(ms);
    };
    Session session(fake, options);
    session.start();
    ASSERT_TRUE(session.pump_until_event("resumed"));
    session.gateway().stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(delays, (std::vector<std::int64_t>{10, 20, 40, 40, 10, 20}));
}

// Payloads that once ended the connection: a number beyond the range of a double is read as an
// infinity or a zero, a text that is not JSON is skipped. Either way the connection stays and the
// dispatches after them arrive, in order, with no reconnect.
TEST(GatewaySession, OddPayloadsNeitherEndTheConnectionNorStopLaterDispatches) {
    FakeGateway fake(R"([{"onIdentify":[{"ready":{}},
        {"raw":"{\"op\":0,\"t\":\"MESSAGE_CREATE\",\"s\":2,\"d\":{\"n\":1e400,\"m\":1e-400}}"},
        {"raw":"{not json"},
        {"dispatch":"MESSAGE_UPDATE","s":4},
        {"raw":"{\"op\":0,\"t\":\"MESSAGE_DELETE\",\"s\":5,\"d\":[-1e999]}"},
        {"dispatch":"TYPING_START","s":6}]}])");
    ASSERT_TRUE(fake.started());
    Session session(fake);
    session.start();
    ASSERT_TRUE(session.pump_until_event("typingStart"));
    EXPECT_EQ(session.events(), (std::vector<std::string>{"ready", "messageCreate", "messageUpdate",
                                                          "messageDelete", "typingStart"}));
    session.pump_for(100ms);
    EXPECT_EQ(fake.connections(), 1u);
    EXPECT_TRUE(session.errors().empty());
}

// When a resume replays the payload that was skipped before it, the session identifies anew
// rather than resuming into it again and again.
TEST(GatewaySession, AnUnparsablePayloadReplayedByAResumeStartsANewSession) {
    FakeGateway fake(R"([{"onIdentify":[{"ready":{"session_id":"s-1"}},{"raw":"{bad"},{"op":7}]},
                         {"onResume":[{"raw":"{bad"},{"dispatch":"NEVER_READ"}]},
                         {"onIdentify":[{"ready":{"session_id":"s-2"}},
                                        {"dispatch":"MESSAGE_CREATE"}]}])");
    ASSERT_TRUE(fake.started());
    Session session(fake);
    session.start();
    ASSERT_TRUE(session.pump_until_event("messageCreate"));
    EXPECT_EQ(session.events(),
              (std::vector<std::string>{"ready", "invalidated", "ready", "messageCreate"}));
    ASSERT_TRUE(fake.wait_for(R"("event":"close","index":1)"));
    const auto closes = fake.events("close");
    ASSERT_GE(closes.size(), 2u);
    EXPECT_EQ(closes[0].get_int("code", -1), 4000);  // op 7: resumable
    // Replayed: the session ends with 1000. The fake may see the connection end before that
    // close frame when payloads of the old session were still unread here (1006); either way no
    // resume follows, which the Identify below shows.
    EXPECT_NE(closes[1].get_int("code", -1), 4000);
    EXPECT_TRUE(closes[1].get_int("code", -1) == 1000 || closes[1].get_int("code", -1) == 1006)
        << closes[1].get_int("code", -1);
    ASSERT_FALSE(fake.received(1).empty());
    EXPECT_EQ(fake.received(1)[0].get_int("op", -1), 6);
    // The fake reports what it received on its own output, which may trail the events here.
    ASSERT_TRUE(fake.wait_for(R"("event":"received","index":2,"op":2)"));
    EXPECT_EQ(fake.received(2)[0].get_int("op", -1), 2);
    session.pump_for(100ms);
    EXPECT_EQ(fake.connections(), 3u);
}

// Payloads queued before login, or while disconnected, go out after Identify or Resume.
TEST(GatewaySession, QueuedPayloadsFollowIdentifyAndResume) {
    FakeGateway fake(R"([{"onIdentify":[{"ready":{}},{"delay":100},{"close":4000}]},{}])");
    ASSERT_TRUE(fake.started());
    Session session(fake);
    for (int i = 0; i < 3; ++i) {
        session.gateway().enqueue(4, Json(i));
    }
    session.start();
    ASSERT_TRUE(session.pump_until_event("ready"));
    ASSERT_TRUE(fake.wait_for(R"("op":4)", 3));
    ASSERT_TRUE(fake.wait_for(R"("event":"close")"));
    session.gateway().enqueue(4, Json(3));  // while the session reconnects
    ASSERT_TRUE(session.pump_until_event("resumed"));
    ASSERT_TRUE(fake.wait_for(R"("op":4)", 4));

    std::vector<std::int64_t> first;
    for (auto op : fake.received_ops(0)) {
        if (op != 1)
            first.push_back(op);
    }
    EXPECT_EQ(first, (std::vector<std::int64_t>{2, 4, 4, 4}));
    std::vector<std::int64_t> second;
    for (auto op : fake.received_ops(1)) {
        if (op != 1)
            second.push_back(op);
    }
    EXPECT_EQ(second, (std::vector<std::int64_t>{6, 4}));
    EXPECT_EQ(fake.events("invalid").size(), 0u);
}

TEST(GatewaySession, NoTokenInTraceLogs) {
    test::LogCapture capture(LogLevel::Trace);
    FakeGateway fake(R"([{"onIdentify":[{"ready":{}},{"op":7}]},{}])");
    ASSERT_TRUE(fake.started());
    {
        Session session(fake);
        session.start();
        ASSERT_TRUE(session.pump_until_event("resumed"));
    }
    const std::string log = capture.text();
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_EQ(log.find("fake-gateway-token"), std::string::npos);
    EXPECT_NE(log.find(R"("op":2)"), std::string::npos) << "Identify is traced";
    EXPECT_NE(log.find(R"("op":6)"), std::string::npos) << "Resume is traced";
}

// stop() ends the back-off and invalid-session waits at once instead of sleeping them out.
TEST(GatewaySession, StopInterruptsLongWaits) {
    struct Case {
        const char* name;
        const char* plan;
        bool during_backoff;
    };
    const Case cases[] = {
        {"back-off", R"([{"onIdentify":[{"close":4000}]}])", true},
        {"invalid-session pause", R"([{"onIdentify":[{"op":9,"d":false}]}])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGateway fake(c.plan);
        ASSERT_TRUE(fake.started());
        GatewayOptions options = Session::fast_options();
        options.initial_backoff_ms = 600000;
        options.invalid_session_pause_ms = 600000;
        Session session(fake, options);
        session.start();
        if (c.during_backoff) {
            ASSERT_TRUE(session.pump_until([&] { return !session.errors().empty(); }));
        } else {
            ASSERT_TRUE(session.pump_until_event("invalidated"));
        }
        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(session.gateway().stop());
        EXPECT_LT(std::chrono::steady_clock::now() - before, 30s) << "stop waited out the pause";
        EXPECT_FALSE(session.gateway().stop());
    }
}

TEST(GatewaySession, StopClosesWith1000AndReportsNothing) {
    FakeGateway fake(R"([{}])");
    ASSERT_TRUE(fake.started());
    Session session(fake);
    session.start();
    ASSERT_TRUE(session.pump_until_event("ready"));
    EXPECT_TRUE(session.gateway().stop());
    ASSERT_TRUE(fake.wait_for(R"("event":"close")"));
    EXPECT_EQ(fake.events("close")[0].get_int("code", -1), 1000);
    session.pump_for(50ms);
    EXPECT_TRUE(session.errors().empty());
    EXPECT_EQ(session.ends(), 0);
    EXPECT_FALSE(session.gateway().stop());
}

TEST(GatewaySession, PlainWebSocketOnLoopback) {
    FakeGateway fake(R"([{}])", false);
    ASSERT_TRUE(fake.started());
    Session session(fake);
    session.start();
    EXPECT_TRUE(session.pump_until_event("ready"));
}

}  // namespace
}  // namespace kiln::discord
