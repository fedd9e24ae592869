// The session thread over a scripted in-memory transport: stop() racing a connect, reading
// paused for back-pressure while heartbeats go on, the heartbeat interval's range, and what
// happens to queued payloads while disconnected and after stop().
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "discord/gateway/gateway.hpp"
#include "discord/gateway/gateway_testing.hpp"
#include "runtime/event_loop.hpp"
#include "support/log_capture.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"

namespace kiln::discord {
namespace {

using namespace std::chrono_literals;
using test::ScriptedTransport;

constexpr const char* kToken = "MTIzNDU2Nzg5MDEyMzQ1Njc4.Gabcde.thread-test-token";

// Waits on another thread's progress without timing assertions: true once `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string hello(std::int64_t interval) {
    return R"({"op":10,"d":{"heartbeat_interval":)" + std::to_string(interval) + "}}";
}

GatewayOptions fast_options() {
    GatewayOptions options;
    options.initial_backoff_ms = 5;
    options.max_backoff_ms = 5;
    options.invalid_session_pause_ms = 0;
    options.receive_slice_ms = 5;
    options.min_heartbeat_interval_ms = 1;
    return options;
}

// A gateway on a scripted transport whose event loop runs only when the test pumps it.
class ThreadedGateway {
  public:
    explicit ThreadedGateway(GatewayOptions options = fast_options())
        : shared_(unconnected()),
          gateway_(std::make_unique<Gateway>(loop_, std::make_unique<ScriptedTransport>(shared_),
                                             std::move(options))) {
        gateway_->set_callbacks([this](const GatewayEvent&) { ++events_; }, {}, {});
    }
    ~ThreadedGateway() { gateway_.reset(); }

    Gateway& gateway() { return *gateway_; }
    ScriptedTransport::Shared& transport() { return *shared_; }
    EventLoop& loop() { return loop_; }
    int events() const { return events_; }

  private:
    static std::shared_ptr<ScriptedTransport::Shared> unconnected() {
        auto shared = std::make_shared<ScriptedTransport::Shared>();
        shared->starts_connected = false;
        return shared;
    }

    EventLoop loop_;
    std::shared_ptr<ScriptedTransport::Shared> shared_;
    int events_ = 0;
    std::unique_ptr<Gateway> gateway_;
};

// stop() that lands while a connect is under way: the connection that connect then makes is
// closed by the session thread before stop() returns, not left open without heartbeats.
TEST(GatewayThread, StopDuringConnectClosesTheNewConnection) {
    ThreadedGateway threaded;
    std::mutex mutex;
    std::condition_variable changed;
    bool connecting = false;
    bool release = false;
    threaded.transport().on_connect = [&] {
        std::unique_lock lock(mutex);
        connecting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    ASSERT_TRUE(threaded.gateway().start(kToken, 0).ok());
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return connecting; }));
    }
    std::thread stopper([&] { threaded.gateway().stop(); });
    // stop() has set its flag once it has tried to close (there was nothing to close yet).
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(threaded.transport().mutex);
        return threaded.transport().close_calls > 0;
    }));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    stopper.join();
    EXPECT_EQ(threaded.transport().closes(), (std::vector<int>{1000}));
    EXPECT_EQ(threaded.transport().count_sent_op(2), 0u) << "nothing is sent after stop()";
}

// While the Lua thread lags and reading is paused, heartbeat acknowledgements wait unread in
// the socket: that must not count as a missing acknowledgement (which would reconnect).
TEST(GatewayThread, PausedReadingIsNoMissingAcknowledgement) {
    GatewayOptions options = fast_options();
    options.max_pending_deliveries = 4;
    ThreadedGateway threaded(options);
    ScriptedTransport::Shared& transport = threaded.transport();
    transport.incoming.push_back(hello(20));
    transport.ack_heartbeats = true;
    for (int i = 0; i < 8; ++i) {
        transport.incoming.push_back(R"({"op":0,"t":"MESSAGE_CREATE","s":)" + std::to_string(i) +
                                     R"(,"d":{}})");
    }
    ASSERT_TRUE(threaded.gateway().start(kToken, 0).ok());
    // The event loop does not run: four events wait and reading stops. Heartbeats go on.
    ASSERT_TRUE(
        eventually([&] { return transport.count_sent_op(1) >= 6 || !transport.closes().empty(); }));
    ASSERT_TRUE(transport.closes().empty()) << "reconnected while reading was paused";

    // Once the Lua side catches up, reading resumes and reads the acknowledgements too.
    ASSERT_TRUE(test::pump_until(threaded.loop(), [&] { return threaded.events() == 8; }));
    const std::size_t beats = transport.count_sent_op(1);
    ASSERT_TRUE(eventually([&] { return transport.count_sent_op(1) >= beats + 3; }));
    EXPECT_TRUE(transport.closes().empty());
}

// Hello's interval is held to the configured range; a value near the largest integer neither
// overflows the heartbeat deadline nor stops the heartbeat.
TEST(GatewayThread, HeartbeatIntervalIsClamped) {
    GatewayOptions options = fast_options();
    options.min_heartbeat_interval_ms = 1;
    options.max_heartbeat_interval_ms = 10;
    for (const std::int64_t interval : {std::int64_t{9223372036854775807}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(interval);
        ThreadedGateway threaded(options);
        threaded.transport().hello = hello(interval);
        threaded.transport().ack_heartbeats = true;
        ASSERT_TRUE(threaded.gateway().start(kToken, 0).ok());
        EXPECT_TRUE(eventually([&] { return threaded.transport().count_sent_op(1) >= 4; }));
        EXPECT_TRUE(threaded.transport().closes().empty());
    }
}

TEST(GatewayThread, ShortHeartbeatIntervalIsRaisedToTheMinimum) {
    GatewayOptions options = fast_options();
    options.min_heartbeat_interval_ms = 600000;
    ThreadedGateway threaded(options);
    threaded.transport().hello = hello(1);
    threaded.transport().ack_heartbeats = true;
    ASSERT_TRUE(threaded.gateway().start(kToken, 0).ok());
    ASSERT_TRUE(eventually([&] { return threaded.transport().count_sent_op(1) >= 1; }));
    std::this_thread::sleep_for(100ms);  // a 1 ms interval would have sent dozens by now
    EXPECT_EQ(threaded.transport().count_sent_op(1), 1u);
}

// While disconnected at most max_queued_while_disconnected payloads wait: the newest are kept
// and one warning tells of the overflow. Once identified, the queue has no such cap.
TEST(GatewayOutbox, CappedWhileDisconnectedWithOneWarning) {
    test::LogCapture capture(LogLevel::Warn);
    GatewayOptions options = fast_options();
    options.max_queued_while_disconnected = 3;
    EventLoop loop;
    auto shared = std::make_shared<ScriptedTransport::Shared>();
    Gateway gateway(loop, std::make_unique<ScriptedTransport>(shared), options);
    GatewayTesting testing(gateway);
    testing.prepare(kToken, 0);
    for (int i = 0; i < 6; ++i) {
        gateway.enqueue(4, Json(i));
    }
    ASSERT_TRUE(testing.connection().handle_text(hello(45000)).ok());  // Identify: payloads flow
    for (int i = 6; i < 12; ++i) {
        gateway.enqueue(4, Json(i));
    }
    testing.connection().flush_outbox();

    std::vector<std::int64_t> sent;
    for (const Json& payload : test::sent_payloads(*shared)) {
        if (payload.get_int("op", -1) == 4) {
            sent.push_back(payload.get_int("d", -1));
        }
    }
    EXPECT_EQ(sent, (std::vector<std::int64_t>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
    const std::string log = capture.text();
    const auto first = log.find("dropping the oldest");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("dropping the oldest", first + 1), std::string::npos) << log;
}

// stop() ends the session: what it left queued, and what is queued after it, is never sent by
// a later session of the same gateway.
TEST(GatewayOutbox, StopDropsQueuedPayloads) {
    ThreadedGateway threaded;
    ScriptedTransport::Shared& transport = threaded.transport();
    ASSERT_TRUE(threaded.gateway().start(kToken, 0).ok());
    // No Hello on this run: nothing is identified, so the payload stays queued.
    threaded.gateway().enqueue(4, Json("left queued"));
    ASSERT_TRUE(eventually([&] { return transport.connects.load() == 1; }));
    threaded.gateway().stop();
    threaded.gateway().enqueue(4, Json("after stop"));

    transport.hello = hello(10);
    transport.ack_heartbeats = true;
    ASSERT_TRUE(threaded.gateway().start(kToken, 0).ok());
    // Heartbeats after Identify mean the queue has been flushed since.
    ASSERT_TRUE(eventually([&] { return transport.count_sent_op(1) >= 3; }));
    threaded.gateway().stop();
    EXPECT_EQ(transport.count_sent_op(2), 1u);
    EXPECT_EQ(transport.count_sent_op(4), 0u);
}

}  // namespace
}  // namespace kiln::discord
