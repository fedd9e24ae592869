#pragma once

// Helpers of the gateway tests: a scripted in-memory transport, pumping the event loop on the
// test thread, and reading the reports of the fake gateway (tests/fakes/discord-gateway.js).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "discord/gateway/gateway_transport.hpp"
#include "runtime/event_loop.hpp"
#include "support/fake_server.hpp"

namespace kiln::test {

// An in-memory transport: connected from the start, records what is sent and reads what the
// test put into `incoming` (a receive timeout when there is nothing). Enough for a session
// thread too: each connect queues `hello` when set, and heartbeats can be acknowledged.
class ScriptedTransport final : public discord::GatewayTransport {
  public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> sent;
        std::vector<int> close_codes;  // close() calls that ended a connection
        int close_calls = 0;           // every close() call, connected or not
        std::atomic<int> connects{0};
        bool starts_connected = true;  // read when the transport is made
        bool fail_sends = false;
        std::deque<std::string> incoming;  // text messages for read(), in order
        std::string hello;                 // queued into `incoming` by every connect
        bool ack_heartbeats = false;       // a sent heartbeat queues {"op":11}
        std::function<void()> on_connect;  // runs inside connect(), before it succeeds

        std::size_t count_sent_op(int op) {
            std::lock_guard lock(mutex);
            std::size_t n = 0;
            for (const auto& text : sent) {
                n += text.find(R"("op":)" + std::to_string(op) + "}") != std::string::npos;
            }
            return n;
        }
        std::vector<int> closes() {
            std::lock_guard lock(mutex);
            return close_codes;
        }
    };

    explicit ScriptedTransport(std::shared_ptr<Shared> shared)
        : shared_(std::move(shared)), connected_(shared_->starts_connected) {}

    Error connect(const std::string&) override {
        if (shared_->on_connect) {
            shared_->on_connect();
        }
        std::lock_guard lock(shared_->mutex);
        ++shared_->connects;
        if (!shared_->hello.empty()) {
            shared_->incoming.push_back(shared_->hello);
        }
        connected_ = true;
        return {};
    }
    Error send_text(std::string_view text) override {
        std::lock_guard lock(shared_->mutex);
        if (shared_->fail_sends || !connected_) {
            return Error(kErrWebSocket, "websocket", "WebSocket.send",
                         "WebSocket is not connected");
        }
        shared_->sent.emplace_back(text);
        if (shared_->ack_heartbeats && text.starts_with(R"({"d":)") &&
            text.ends_with(R"("op":1})")) {
            shared_->incoming.push_back(R"({"op":11})");
        }
        return {};
    }
    Error read(WebSocketMessage& message) override {
        {
            std::lock_guard lock(shared_->mutex);
            if (connected_ && !shared_->incoming.empty()) {
                message.opcode = kWsText;
                message.payload = std::move(shared_->incoming.front());
                shared_->incoming.pop_front();
                return {};
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(read_timeout_.load(), 2)));
        return Error(kErrNetwork, "network", "Socket.recv", "Receive timed out")
            .with_cause(ErrorCause::TimedOut);
    }
    void set_read_timeout(int ms) override { read_timeout_ = ms; }
    void close(int code, std::string_view) override {
        std::lock_guard lock(shared_->mutex);
        ++shared_->close_calls;
        if (connected_.exchange(false)) {
            shared_->close_codes.push_back(code);
        }
    }
    bool connected() const override { return connected_; }

  private:
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> connected_;
    std::atomic<int> read_timeout_{2};
};

// The payloads sent through a scripted transport, parsed.
inline std::vector<Json> sent_payloads(ScriptedTransport::Shared& shared) {
    std::lock_guard lock(shared.mutex);
    std::vector<Json> out;
    for (const auto& text : shared.sent) {
        Error error;
        out.push_back(Json::parse(text, error));
    }
    return out;
}

// Runs the event loop on this thread until `done` holds or `timeout` has passed.
inline bool pump_until(EventLoop& loop, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto timer = loop.add_timer(2, true, [&] {
        if (done() || std::chrono::steady_clock::now() > deadline) {
            loop.stop();
        }
    });
    loop.run([] { return true; });
    loop.cancel_timer(timer);
    return done();
}

// Runs the loop for a while, delivering whatever arrives.
inline void pump_for(EventLoop& loop, std::chrono::milliseconds duration) {
    pump_until(
        loop, [] { return false; }, duration);
}

// The fake gateway with a connection plan, over TLS with the test CA.
class FakeGateway {
  public:
    explicit FakeGateway(const std::string& plan, bool tls = true)
        : server_("discord-gateway.js", args(plan, tls)), tls_(tls) {}

    bool started() const { return server_.started(); }
    // The base URL a Gateway connects to (it appends the version query).
    std::string url(const std::string& path = "/gateway") const {
        return server_.url(tls_ ? "wss" : "ws", path);
    }
    FakeServer& server() { return server_; }

    // Every report line of one kind, parsed.
    std::vector<Json> events(const std::string& kind) const {
        std::vector<Json> out;
        for (const auto& line : server_.events()) {
            Error error;
            Json event = Json::parse(line, error);
            if (!error && event.get_string("event", "") == kind) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }
    // Payloads the client sent on connection `index` (every connection when negative).
    std::vector<Json> received(int index = -1) const {
        std::vector<Json> out;
        for (auto& event : events("received")) {
            if (index < 0 || event.get_int("index", -1) == index) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }
    std::vector<std::int64_t> received_ops(int index = -1) const {
        std::vector<std::int64_t> ops;
        for (const auto& event : received(index)) {
            ops.push_back(event.get_int("op", -1));
        }
        return ops;
    }
    std::size_t connections() const { return events("connection").size(); }

    bool wait_for(const std::string& needle, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return server_.wait_for_events(needle, count, timeout);
    }

  private:
    static std::vector<std::string> args(const std::string& plan, bool tls) {
        std::vector<std::string> out =
            tls ? FakeServer::tls_args() : std::vector<std::string>{"--plain"};
        out.push_back("--plan=" + plan);
        return out;
    }

    FakeServer server_;
    bool tls_;
};

}  // namespace kiln::test
