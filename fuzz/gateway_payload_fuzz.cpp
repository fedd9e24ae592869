// Feeds arbitrary bytes to a gateway session as received text messages (split at 0xFF bytes, so
// one input can be a sequence such as Hello, dispatches, invalid session), over a transport that
// only records what is sent. The session must never crash, and everything it sends must be JSON
// with an integer "op". Events reach the event loop and are delivered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "discord/gateway/gateway.hpp"
#include "discord/gateway/gateway_testing.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/log.hpp"

namespace {

class RecordingTransport final : public kiln::discord::GatewayTransport {
  public:
    kiln::Error connect(const std::string&) override { return {}; }
    kiln::Error send_text(std::string_view text) override {
        kiln::Error error;
        const kiln::Json payload = kiln::Json::parse(text, error);
        if (error || !payload.get("op").is_integer()) {
            std::abort();
        }
        return {};
    }
    kiln::Error read(kiln::WebSocketMessage&) override {
        return kiln::Error(kiln::kErrNetwork, "network", "Socket.recv", "Receive timed out")
            .with_cause(kiln::ErrorCause::TimedOut);
    }
    void set_read_timeout(int) override {}
    void close(int, std::string_view) override { open_ = false; }
    bool connected() const override { return open_; }

  private:
    bool open_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = [] {
        std::FILE* file = std::fopen("/dev/null", "w");
        kiln::logger().set_streams(file, file);
        kiln::logger().set_level(kiln::LogLevel::Trace);  // the trace lines get built too
        return file;
    }();
    (void)sink;

    kiln::EventLoop loop;
    kiln::discord::GatewayOptions options;
    options.invalid_session_pause_ms = 0;
    std::size_t delivered = 0;
    {
        kiln::discord::Gateway gateway(loop, std::make_unique<RecordingTransport>(), options);
        gateway.set_callbacks([&](const kiln::discord::GatewayEvent&) { ++delivered; },
                              [](const kiln::Error&) {}, [] {});
        kiln::discord::GatewayTesting testing(gateway);
        testing.prepare("fuzz-token-0123456789abcdef", 33281);
        gateway.enqueue(4, kiln::Json::object());
        kiln::discord::GatewayConnection& connection = testing.connection();
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        while (true) {
            const std::size_t cut = rest.find('\xFF');
            (void)connection.handle_text(rest.substr(0, cut));
            connection.heartbeat_tick();
            connection.flush_outbox();
            if (cut == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(cut + 1);
        }
        loop.run({});
    }
    return 0;
}
