// Payload handling of one gateway connection, driven directly over a scripted transport (no
// session thread, no network): what goes out for each kind of payload, and malformed payloads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "discord/gateway/gateway.hpp"
#include "discord/gateway/gateway_testing.hpp"
#include "platform/os_name.hpp"
#include "runtime/event_loop.hpp"
#include "support/log_capture.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"

namespace kiln::discord {
namespace {

using test::ScriptedTransport;

// The token-logging tests search the logs for this whole string and for its last dot-separated
// part.
constexpr const char* kToken = "MTIzNDU2Nzg5MDEyMzQ1Njc4.Gabcde.secret-token-value";

// What an event carried, kept after the event is gone.
struct RecordedEvent {
    std::string name;
    std::string event;
    Json data;
};

// Collects what the callbacks received; `ends` counts the calls of the end callback.
struct Recorder {
    std::vector<RecordedEvent> events;
    std::vector<Error> errors;
    int ends = 0;
};

// A gateway whose transport is scripted; payloads are fed to its connection with handle_text.
class DirectGateway {
  public:
    // Members are built in declaration order (loop_, shared_, recorder_, gateway_, testing_), so
    // the gateway gets a loop and a transport that already exist, and it is destroyed before the
    // recorder its callbacks write to. The transport shares `shared_` with the test, which reads
    // sent payloads and close codes from it.
    explicit DirectGateway(GatewayOptions options = fast_options())
        : shared_(std::make_shared<ScriptedTransport::Shared>()),
          gateway_(loop_, std::make_unique<ScriptedTransport>(shared_), std::move(options)),
          testing_(gateway_) {
        gateway_.set_callbacks(
            [this](const GatewayEvent& e) {
                // The event's data is copied into a Json because the event and its document do not
                // outlive the callback.
                recorder_.events.push_back({e.name, e.event, e.data().to_json()});
            },
            [this](const Error& e) { recorder_.errors.push_back(e); },
            [this] { ++recorder_.ends; });
    }

    // A zero invalid-session pause lets the op 9 reply be sent inside handle_text. A 1 ms minimum
    // lets the missing-acknowledgement test use a 1 ms heartbeat interval.
    static GatewayOptions fast_options() {
        GatewayOptions options;
        options.invalid_session_pause_ms = 0;
        options.min_heartbeat_interval_ms = 1;
        return options;
    }

    Gateway& gateway() { return gateway_; }
    GatewayTesting& testing() { return testing_; }
    GatewayConnection& connection() { return testing_.connection(); }
    EventLoop& loop() { return loop_; }
    ScriptedTransport::Shared& transport() { return *shared_; }
    std::vector<Json> sent() { return test::sent_payloads(*shared_); }
    // Events are held back until a wake or a full batch. wake posts them, and pumping the loop for
    // 20 ms runs the posted deliveries before the recorder is read.
    const Recorder& delivered() {
        testing_.wake();
        test::pump_for(loop_, std::chrono::milliseconds(20));
        return recorder_;
    }

    // A session that has received Hello and READY (s = 1).
    void become_ready(const std::string& session = "abc") {
        // After this, events[0] is the "ready" event and the last sequence is 1, which the resume
        // tests expect in `seq`.
        ASSERT_TRUE(connection().handle_text(R"({"op":10,"d":{"heartbeat_interval":45000}})").ok());
        ASSERT_TRUE(connection()
                        .handle_text(R"({"op":0,"t":"READY","s":1,"d":{"session_id":")" + session +
                                     R"(","resume_gateway_url":"wss://resume.test"}})")
                        .ok());
    }

  private:
    EventLoop loop_;
    std::shared_ptr<ScriptedTransport::Shared> shared_;
    Recorder recorder_;
    Gateway gateway_;
    GatewayTesting testing_;
};

void use_token(DirectGateway& direct, std::int64_t intents) {
    direct.testing().prepare(kToken, intents);
}

// EXPECT rather than ASSERT, so a value is still returned after a parse failure.
Json parse(const char* text) {
    Error error;
    Json value = Json::parse(text, error);
    EXPECT_TRUE(error.ok()) << text;
    return value;
}

TEST(GatewayPayloads, HelloSendsIdentifyWithTheRealOsName) {
    DirectGateway direct;
    use_token(direct, 33281);
    direct.gateway().set_shard(2, 4);
    direct.gateway().set_presence(parse(R"({"status":"idle"})"));

    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":10,"d":{"heartbeat_interval":45000}})").ok());
    // Hello alone causes exactly one send: the Identify, op 2.
    const auto sent = direct.sent();
    ASSERT_EQ(sent.size(), 1u);
    const Json& d = sent[0].get("d");
    EXPECT_EQ(sent[0].get_int("op", -1), 2);
    EXPECT_EQ(d.get_string("token", ""), kToken);
    EXPECT_EQ(d.get_int("intents", -1), 33281);
    EXPECT_EQ(d.get("properties").get_string("os", ""), platform::os_name());
    EXPECT_NE(platform::os_name(), "windows");
    EXPECT_EQ(d.get("properties").get_string("browser", ""), "Ravelin");
    EXPECT_EQ(d.get("properties").get_string("device", ""), "Ravelin");
    EXPECT_FALSE(d.get_bool("compress", true));
    EXPECT_EQ(d.get("presence").get_string("status", ""), "idle");
    // set_shard(2, 4) is sent as the pair [id, count].
    EXPECT_EQ(d.get("shard").dump(), "[2,4]");
}

TEST(GatewayPayloads, ShardLeftOutUnlessBothValuesAreUsable) {
    struct Case {
        int id;
        int count;
        bool present;
    };
    // The shard goes out only when the count is positive and the id is not negative: {0,0} and
    // {-1,2} are left out, while {0,1} is sent.
    for (const Case& c : {Case{0, 0, false}, Case{-1, 2, false}, Case{0, 1, true}}) {
        DirectGateway direct;
        use_token(direct, 1);
        direct.gateway().set_shard(c.id, c.count);
        ASSERT_TRUE(direct.connection().handle_text(R"({"op":10,"d":{}})").ok());
        const auto sent = direct.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].get("d").contains("shard"), c.present) << c.id << "/" << c.count;
        // No presence was set, so the Identify carries no presence key.
        EXPECT_FALSE(sent[0].get("d").contains("presence"));
    }
}

TEST(GatewayPayloads, HeartbeatCarriesNullThenTheLastSequence) {
    DirectGateway direct;
    use_token(direct, 0);
    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":10,"d":{"heartbeat_interval":45000}})").ok());
    // The first tick after Hello sends a heartbeat with d null, because no sequence has been seen
    // yet.
    direct.connection().heartbeat_tick();  // due at once after Hello
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":11})").ok());
    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":0,"t":"MESSAGE_CREATE","s":42,"d":{}})").ok());
    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":0,"t":"TYPING_START","s":null,"d":{}})").ok());
    // The op 1 request is answered at once with the last sequence, 42. The three sends are then
    // the Identify, the null heartbeat and this one.
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":1,"d":null})").ok());  // asked for one

    const auto sent = direct.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].dump(), R"({"d":null,"op":1})");
    EXPECT_EQ(sent[2].dump(), R"({"d":42,"op":1})");
    // The op 11 after the first heartbeat gives a measured latency and a ping time.
    EXPECT_GE(direct.gateway().latency(), 0);
    EXPECT_GT(direct.gateway().last_ping_timestamp(), 0);
}

TEST(GatewayPayloads, DispatchesBecomeEventsInOrder) {
    DirectGateway direct;
    direct.become_ready();
    ASSERT_TRUE(direct.connection()
                    .handle_text(R"({"op":0,"t":"MESSAGE_CREATE","s":2,"d":{"content":"hi"}})")
                    .ok());
    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":0,"t":"voice_channel_effect_send","s":3})").ok());
    EXPECT_TRUE(direct.gateway().is_ready());

    // The three events are READY, then MESSAGE_CREATE, then the lower-case dispatch. Names become
    // camel case whatever their case, and a dispatch without d carries null data.
    const Recorder& got = direct.delivered();
    ASSERT_EQ(got.events.size(), 3u);
    EXPECT_EQ(got.events[0].event, "ready");
    EXPECT_EQ(got.events[1].name, "MESSAGE_CREATE");
    EXPECT_EQ(got.events[1].event, "messageCreate");
    EXPECT_EQ(got.events[1].data.get_string("content", ""), "hi");
    EXPECT_EQ(got.events[2].event, "voiceChannelEffectSend");
    EXPECT_TRUE(got.events[2].data.is_null());
}

TEST(GatewayPayloads, InvalidSessionAnswersWithResumeOrIdentify) {
    struct Case {
        const char* payload;
        int expected_op;
        bool invalidated;
    };
    // Only d exactly true resumes with op 6. False, a missing d or a non-boolean d identifies anew
    // with op 2 and delivers an INVALIDATED event with null data.
    const Case cases[] = {
        {R"({"op":9,"d":true})", 6, false},
        {R"({"op":9,"d":false})", 2, true},
        {R"({"op":9})", 2, true},
        {R"({"op":9,"d":"yes"})", 2, true},
    };
    for (const Case& c : cases) {
        DirectGateway direct;
        use_token(direct, 0);
        direct.become_ready("sess-9");
        // Clearing drops the Identify from become_ready, so only the reply to op 9 is counted.
        direct.transport().sent.clear();
        ASSERT_TRUE(direct.connection().handle_text(c.payload).ok()) << c.payload;
        const auto sent = direct.sent();
        ASSERT_EQ(sent.size(), 1u) << c.payload;
        EXPECT_EQ(sent[0].get_int("op", -1), c.expected_op) << c.payload;
        if (c.expected_op == 6) {
            EXPECT_EQ(sent[0].get("d").get_string("session_id", ""), "sess-9");
            // The Resume carries the session id and sequence 1 from READY.
            EXPECT_EQ(sent[0].get("d").get_int("seq", -1), 1);
        }
        const Recorder& got = direct.delivered();
        const bool saw_invalidated =
            !got.events.empty() && got.events.back().event == "invalidated" &&
            got.events.back().name == "INVALIDATED" && got.events.back().data.is_null();
        EXPECT_EQ(saw_invalidated, c.invalidated) << c.payload;
    }
}

TEST(GatewayPayloads, ReconnectRequestClosesWithAResumableCode) {
    DirectGateway direct;
    direct.become_ready();
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":7,"d":null})").ok());
    ASSERT_EQ(direct.transport().close_codes.size(), 1u);
    // A reconnect request (op 7) closes with 4000, which keeps the session resumable.
    EXPECT_EQ(direct.transport().close_codes[0], 4000);
}

TEST(GatewayPayloads, MissingAcknowledgementClosesWithAResumableCode) {
    GatewayOptions options = DirectGateway::fast_options();
    DirectGateway direct(options);
    // A 1 ms interval makes the second tick come after the interval has passed with no op 11 in
    // between, which closes the connection with 4000.
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":10,"d":{"heartbeat_interval":1}})").ok());
    direct.connection().heartbeat_tick();  // first heartbeat, never acknowledged
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    direct.connection().heartbeat_tick();
    ASSERT_EQ(direct.transport().close_codes.size(), 1u);
    EXPECT_EQ(direct.transport().close_codes[0], 4000);
}

TEST(GatewayPayloads, QueuedPayloadsWaitForIdentify) {
    DirectGateway direct;
    direct.gateway().enqueue(3, parse(R"({"status":"dnd"})"));
    direct.gateway().enqueue(4, Json::object());
    // Before Hello nothing is identified, so flushing sends nothing and the queue is kept.
    direct.connection().flush_outbox();
    EXPECT_TRUE(direct.sent().empty()) << "nothing may precede Identify";

    ASSERT_TRUE(direct.connection().handle_text(R"({"op":10,"d":{}})").ok());
    // After the Identify, the queued payloads go out in the order they were enqueued.
    direct.connection().flush_outbox();
    const auto sent = direct.sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].get_int("op", -1), 2);
    EXPECT_EQ(sent[1].dump(), R"({"d":{"status":"dnd"},"op":3})");
    EXPECT_EQ(sent[2].dump(), R"({"d":{},"op":4})");
}

TEST(GatewayPayloads, FailedSendsStayQueuedInOrder) {
    DirectGateway direct;
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":10,"d":{}})").ok());
    for (int i = 0; i < 3; ++i) {
        direct.gateway().enqueue(4, Json(i));
    }
    // The first flush fails and the second sends all three. The four sends are the Identify then d
    // 0, 1 and 2, with none lost, repeated or reordered.
    direct.transport().fail_sends = true;
    direct.connection().flush_outbox();
    direct.transport().fail_sends = false;
    direct.connection().flush_outbox();
    const auto sent = direct.sent();
    ASSERT_EQ(sent.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[static_cast<std::size_t>(i) + 1].get_int("d", -1), i);
    }
}

TEST(GatewayPayloads, PresenceWhileReadyIsQueuedAsOp3) {
    DirectGateway direct;
    direct.become_ready();
    direct.transport().sent.clear();
    // While the session is ready, a presence change is queued as op 3 rather than put into an
    // Identify.
    direct.gateway().set_presence(parse(R"({"status":"online"})"));
    direct.connection().flush_outbox();
    const auto sent = direct.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dump(), R"({"d":{"status":"online"},"op":3})");
}

// Malformed payloads never crash; each is handled as stated, and the session goes on.
TEST(GatewayPayloads, MalformedPayloads) {
    struct Case {
        const char* text;
        bool fails;         // handle_text returns an error (the connection would end)
        int sent_op;        // the op sent in reply, -1 for none
        const char* event;  // the event delivered, "" for none
    };
    // None of these cases prepares a token, and Hello still sends an Identify. A Hello with a
    // non-object d, or with a non-numeric or negative heartbeat interval, still gets op 2. A
    // quoted "10" op, a huge op and a negative op are ignored. Op 9 with an object d counts as not
    // resumable. READY with wrongly typed fields is still delivered. Sequences at the int64 limit
    // and below zero are accepted.
    const Case cases[] = {
        {"{not json", false, -1, ""},  // skipped, see UnparsablePayloadsAreSkipped
        {"", false, -1, ""},
        {"[]", false, -1, ""},
        {"5", false, -1, ""},
        {R"("text")", false, -1, ""},
        {"null", false, -1, ""},
        {R"({"op":"10"})", false, -1, ""},
        {R"({"op":1e300})", false, -1, ""},
        {R"({"op":-5})", false, -1, ""},
        {R"({"op":10,"d":5})", false, 2, ""},
        {R"({"op":10,"d":{"heartbeat_interval":"fast"}})", false, 2, ""},
        {R"({"op":10,"d":{"heartbeat_interval":-1}})", false, 2, ""},
        {R"({"op":0})", false, -1, ""},
        {R"({"op":0,"t":5,"d":[1,2]})", false, -1, ""},
        {R"({"op":0,"t":"READY","s":"x","d":[]})", false, -1, "ready"},
        {R"({"op":0,"t":"READY","d":{"session_id":5,"resume_gateway_url":["x"]}})", false, -1,
         "ready"},
        {R"({"op":0,"t":"","d":{}})", false, -1, ""},
        {R"({"op":11,"d":{"x":1}})", false, -1, ""},
        {R"({"op":9,"d":{"resumable":true}})", false, 2, "invalidated"},
        {R"({"op":0,"t":"MESSAGE_CREATE","s":9223372036854775807,"d":{}})", false, -1,
         "messageCreate"},
        {R"({"op":0,"t":"MESSAGE_CREATE","s":-3,"d":{}})", false, -1, "messageCreate"},
    };
    for (const Case& c : cases) {
        DirectGateway direct;
        const Error error = direct.connection().handle_text(c.text);
        EXPECT_EQ(static_cast<bool>(error), c.fails) << c.text;
        const auto sent = direct.sent();
        if (c.sent_op < 0) {
            EXPECT_TRUE(sent.empty()) << c.text;
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.text;
            EXPECT_EQ(sent[0].get_int("op", -1), c.sent_op) << c.text;
        }
        const Recorder& got = direct.delivered();
        const std::string last = got.events.empty() ? "" : got.events.back().event;
        if (std::string(c.event).empty()) {
            // With no event expected, either nothing was delivered or the last event has an empty
            // name.
            EXPECT_TRUE(got.events.empty() || got.events.back().event.empty()) << c.text;
        } else {
            EXPECT_EQ(last, c.event) << c.text;
        }
        // The session still works: a heartbeat request is answered.
        direct.transport().sent.clear();
        EXPECT_TRUE(direct.connection().handle_text(R"({"op":1})").ok());
        EXPECT_EQ(direct.sent().size(), 1u) << c.text;
    }
}

// A number beyond the range of a double no longer makes the payload unreadable: it arrives as an
// infinity or a zero, and the dispatches after it arrive as before.
TEST(GatewayPayloads, NumbersOutOfRangeReadAsInfinityOrZero) {
    DirectGateway direct;
    direct.become_ready();
    ASSERT_TRUE(direct.connection()
                    .handle_text(R"({"op":0,"t":"MESSAGE_CREATE","s":2,)"
                                 R"("d":{"big":1e400,"neg":-1e400,"tiny":1e-400,"id":"a"}})")
                    .ok());
    ASSERT_TRUE(direct.connection()
                    .handle_text(R"({"op":0,"t":"MESSAGE_CREATE","s":3,"d":{"id":"b"}})")
                    .ok());
    const Recorder& got = direct.delivered();
    // The three events are READY and the two dispatches, so index 1 is the one with the
    // out-of-range numbers.
    ASSERT_EQ(got.events.size(), 3u);
    const Json& poisoned = got.events[1].data;
    EXPECT_EQ(poisoned.get("big").as_double(), HUGE_VAL);
    EXPECT_EQ(poisoned.get("neg").as_double(), -HUGE_VAL);
    EXPECT_EQ(poisoned.get("tiny").as_double(), 0.0);
    // 1e-400 reads as a double zero, not as an integer.
    EXPECT_FALSE(poisoned.get("tiny").is_integer());
    EXPECT_EQ(got.events[2].data.get_string("id", ""), "b");
    EXPECT_TRUE(direct.transport().closes().empty());
}

// A payload that is still not JSON is logged once, without the token, and skipped: nothing
// closes, and the next payloads are handled. When a resume replays the same payload, resuming
// again would replay it again: the session identifies anew instead (close 1000, "invalidated",
// Identify on the next connection).
TEST(GatewayPayloads, UnparsablePayloadsAreSkipped) {
    test::LogCapture capture(LogLevel::Warn);
    DirectGateway direct;
    use_token(direct, 0);
    direct.become_ready("sess-u");
    // The payload holds the token and a broken array, so it is not JSON. The log must not contain
    // the token even so.
    const std::string bad =
        std::string(R"({"op":0,"t":"X","s":2,"d":{"token":")") + kToken + R"(","n":[1,}})";
    ASSERT_TRUE(direct.connection().handle_text(bad).ok());
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":0,"t":"AFTER","s":3,"d":{}})").ok());
    EXPECT_TRUE(direct.transport().closes().empty());
    const std::string logged = capture.text();
    EXPECT_NE(logged.find("Skipped a gateway payload that is not JSON"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(kToken), std::string::npos) << logged;
    // The first and the last "Skipped" are at the same position, which shows the message was
    // logged exactly once.
    EXPECT_EQ(logged.find("Skipped"), logged.rfind("Skipped")) << "logged once: " << logged;

    // A different bad payload on a resumed connection is only skipped.
    direct.testing().reconnect();
    direct.transport().sent.clear();
    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":10,"d":{"heartbeat_interval":45000}})").ok());
    ASSERT_EQ(direct.sent().size(), 1u);
    EXPECT_EQ(direct.sent()[0].get_int("op", -1), 6);
    ASSERT_TRUE(direct.connection().handle_text("{other").ok());
    EXPECT_TRUE(direct.transport().closes().empty());

    // The same one twice in a row after a resume: a new session. The connection is closed with
    // 1000 and ends when the gateway answers; what still arrives before that is not delivered.
    direct.testing().reconnect();
    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":10,"d":{"heartbeat_interval":45000}})").ok());
    EXPECT_TRUE(direct.connection().handle_text("{other").ok());
    EXPECT_EQ(direct.transport().closes(), (std::vector<int>{1000}));
    // The dispatch arriving after the close is handled without error but not delivered, as the
    // names below show.
    EXPECT_TRUE(direct.connection().handle_text(R"({"op":0,"t":"OLD_SESSION","s":4,"d":{}})").ok());
    direct.testing().reconnect();
    direct.transport().sent.clear();
    ASSERT_TRUE(
        direct.connection().handle_text(R"({"op":10,"d":{"heartbeat_interval":45000}})").ok());
    ASSERT_EQ(direct.sent().size(), 1u);
    // The next connection identifies (op 2), so it does not resume into the same replay.
    EXPECT_EQ(direct.sent()[0].get_int("op", -1), 2);

    const Recorder& got = direct.delivered();
    std::vector<std::string> names;
    for (const auto& event : got.events) {
        names.push_back(event.name);
    }
    // X was never parsed and OLD_SESSION came after the close, so only these three are delivered.
    EXPECT_EQ(names, (std::vector<std::string>{"READY", "AFTER", "INVALIDATED"}));
}

// A gateway that is destroyed (a new login replaces it) leaves tasks in the event loop; they
// must not reach it or its callbacks.
TEST(GatewayPayloads, TasksOfADestroyedGatewayDeliverNothing) {
    // The loop outlives the gateway declared inside the block, so its tasks are still queued when
    // the gateway is gone.
    EventLoop loop;
    int delivered = 0;
    {
        auto shared = std::make_shared<ScriptedTransport::Shared>();
        Gateway gateway(loop, std::make_unique<ScriptedTransport>(shared));
        gateway.set_callbacks([&](const GatewayEvent&) { ++delivered; }, {}, {});
        GatewayTesting testing(gateway);
        for (int i = 0; i < 3; ++i) {
            // These dispatches have no s, and they are only held until the wake below posts them.
            ASSERT_TRUE(testing.connection().handle_text(R"({"op":0,"t":"X","d":{}})").ok());
        }
        testing.wake();
        EXPECT_TRUE(loop.has_work());
    }
    // Running the tasks left by the destroyed gateway must call no callback.
    test::pump_for(loop, std::chrono::milliseconds(20));
    EXPECT_EQ(delivered, 0);
}

// A callback may destroy the gateway that delivers to it (logout and login from a listener).
TEST(GatewayPayloads, CallbackThatDestroysItsGateway) {
    EventLoop loop;
    auto shared = std::make_shared<ScriptedTransport::Shared>();
    auto gateway = std::make_unique<Gateway>(loop, std::make_unique<ScriptedTransport>(shared));
    int delivered = 0;
    gateway->set_callbacks(
        [&](const GatewayEvent&) {
            ++delivered;
            // Destroying the gateway inside the first delivery stops the two events behind it, so
            // `delivered` stays at 1.
            gateway.reset();
        },
        {}, {});
    GatewayTesting testing(*gateway);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(testing.connection().handle_text(R"({"op":0,"t":"X","d":{}})").ok());
    }
    testing.wake();
    test::pump_for(loop, std::chrono::milliseconds(20));
    EXPECT_EQ(delivered, 1);
}

TEST(GatewayPayloads, TokenNeverLoggedAtTrace) {
    // Trace level logs every payload sent and received, so the token must be redacted in each of
    // them.
    test::LogCapture capture(LogLevel::Trace);
    DirectGateway direct;
    use_token(direct, 0);
    direct.become_ready("sess");
    // The token appears inside a string value here, so redaction must cover more than the token
    // field.
    direct.gateway().enqueue(99, Json(std::string("token in a payload: ") + kToken));
    direct.connection().flush_outbox();
    // The Resume sends the token again, in its own token field.
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":9,"d":true})").ok());  // Resume
    ASSERT_TRUE(direct.connection()
                    .handle_text(std::string(R"({"op":0,"t":"X","d":")") + kToken + R"("})")
                    .ok());
    const std::string log = capture.text();
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-token-value"), std::string::npos);
    // The token field is logged with the placeholder in place of its value.
    EXPECT_NE(log.find(R"("token":"[redacted]")"), std::string::npos) << log;
    EXPECT_NE(log.find("Gateway send"), std::string::npos);
    EXPECT_NE(log.find("Gateway recv"), std::string::npos);
}

TEST(GatewayStart, EmptyTokenIsRejected) {
    EventLoop loop;
    auto shared = std::make_shared<ScriptedTransport::Shared>();
    Gateway gateway(loop, std::make_unique<ScriptedTransport>(shared));
    // The empty token is rejected before any session starts, and the error names Client.login as
    // its function.
    const Error error = gateway.start("", 0);
    EXPECT_EQ(error.code, kErrDiscord);
    EXPECT_EQ(error.function, "Client.login");
    EXPECT_EQ(error.message, "Invalid bot token");
    EXPECT_FALSE(gateway.stop()) << "no session was started";
}

TEST(GatewaySendWindow, KeepsRoomForHeartbeats) {
    // Limit 120 sends per 60000 ms, with 10 kept back for heartbeats, leaves 110 for queued
    // payloads.
    GatewaySendWindow window(120, 60000, 10);
    EXPECT_EQ(window.room_for_queued(0), 110);
    for (int i = 0; i < 110; ++i) {
        // One send at each millisecond from 0 to 109 fills the 110 slots.
        window.record(i);
    }
    EXPECT_EQ(window.room_for_queued(200), 0);
    EXPECT_EQ(window.room_for_queued(59999), 0);
    // At 60000 ms the send at time 0 is a full window old and leaves it, so one slot opens. By
    // 60109 all 110 sends have left.
    EXPECT_EQ(window.room_for_queued(60000), 1);  // the first send has left the window
    EXPECT_EQ(window.room_for_queued(60109), 110);
    // reset forgets every recorded send, so all 110 slots are free again.
    window.reset();
    EXPECT_EQ(window.room_for_queued(0), 110);
}

TEST(GatewaySendWindow, LimitsWhatFlushSends) {
    GatewayOptions options = DirectGateway::fast_options();
    // A limit of 5 with a reserve of 2 leaves 3 sends for anything that is not a heartbeat.
    options.send_limit = 5;
    options.send_reserve = 2;
    options.send_window_ms = 60000;
    DirectGateway direct(options);
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":10,"d":{}})").ok());  // Identify: 1 used
    for (int i = 0; i < 6; ++i) {
        direct.gateway().enqueue(4, Json(i));
    }
    direct.connection().flush_outbox();
    // The Identify used 1 of the 3, so the first flush sends d 0 and 1. The second flush finds no
    // room and sends nothing.
    direct.connection().flush_outbox();
    auto sent = direct.sent();
    ASSERT_EQ(sent.size(), 3u);  // Identify plus 2 queued: 3 of 5, 2 kept for heartbeats
    EXPECT_EQ(sent[2].get_int("d", -1), 1);
    // Each op 1 request is answered from the 2 reserved slots, which brings the total to 5.
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":1})").ok());
    ASSERT_TRUE(direct.connection().handle_text(R"({"op":1})").ok());
    EXPECT_EQ(direct.sent().size(), 5u) << "heartbeats use the reserve";
}

}  // namespace
}  // namespace kiln::discord
