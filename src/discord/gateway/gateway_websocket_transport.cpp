#include "discord/gateway/gateway_transport.hpp"
#include "net/websocket.hpp"

namespace kiln::discord {
namespace {

class WebSocketTransport final : public GatewayTransport {
  public:
    Error connect(const std::string& url) override { return socket_.connect(url); }
    Error send_text(std::string_view text) override { return socket_.send_text(text); }
    Error read(WebSocketMessage& message) override { return socket_.read(message); }
    void set_read_timeout(int ms) override { socket_.set_read_timeout(ms); }
    void close(int code, std::string_view reason) override {
        socket_.close(static_cast<std::uint16_t>(code), reason);
    }
    void rearm() override { socket_.rearm(); }
    bool set_before_wait(const std::function<void()>& hook) override {
        socket_.set_before_wait(hook);
        return true;
    }
    bool connected() const override { return socket_.connected(); }

  private:
    WebSocket socket_;
};

}  // namespace

std::unique_ptr<GatewayTransport> make_websocket_transport() {
    return std::make_unique<WebSocketTransport>();
}

}  // namespace kiln::discord
