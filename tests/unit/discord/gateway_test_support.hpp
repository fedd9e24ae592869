#pragma once

// Helpers of the gateway tests: a scripted in-memory transport, pumping the event loop on the
// test thread, and reading the reports of the fake gateway (tests/fakes/discord-gateway.js).

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "discord/gateway_transport.hpp"
#include "runtime/event_loop.hpp"
#include "support/fake_server.hpp"

namespace kiln::test {

// A transport that is always connected, records what is sent and returns timeouts on read.
class ScriptedTransport final : public discord::GatewayTransport {
  public:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> sent;
        std::vector<int> close_codes;
        bool fail_sends = false;
    };

    explicit ScriptedTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Error connect(const std::string&) override {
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
        return {};
    }
    Error read(WebSocketMessage&) override {
        return Error(kErrNetwork, "network", "Socket.recv", "Receive timed out");
    }
    void set_read_timeout(int) override {}
    void close(int code, std::string_view) override {
        std::lock_guard lock(shared_->mutex);
        if (connected_.exchange(false)) {
            shared_->close_codes.push_back(code);
        }
    }
    bool connected() const override { return connected_; }

  private:
    std::shared_ptr<Shared> shared_;
    std::atomic<bool> connected_{true};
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
