#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/websocket_message.hpp"
#include "runtime/error.hpp"

namespace kiln::discord {

// The message transport under a gateway session: a WebSocket in production, a scripted fake in
// tests and fuzzing. One session thread connects, reads and sends; close() may come from any
// thread and wakes a blocked read.
class GatewayTransport {
  public:
    virtual ~GatewayTransport() = default;

    // Closes any previous connection, then connects.
    virtual Error connect(const std::string& url) = 0;
    virtual Error send_text(std::string_view text) = 0;
    // One whole message or the peer's close frame (opcode 8, with an error). A receive timeout
    // returns an error whose cause is TimedOut and leaves the connection usable.
    virtual Error read(WebSocketMessage& message) = 0;
    virtual void set_read_timeout(int ms) = 0;
    // Sends a close frame with `code` when connected, then closes the connection. Called on
    // another thread than the session thread, it also cancels connects until rearm().
    virtual void close(int code, std::string_view reason) = 0;
    // Forgets such a cancel, before a new session thread starts.
    virtual void rearm() {}
    // Before the session thread starts: `hook` runs inside read() whenever read() is about to wait
    // for the network.
    // False when the transport cannot tell; its reader then assumes every read may wait.
    virtual bool set_before_wait(const std::function<void()>& hook) {
        (void)hook;
        return false;
    }
    virtual bool connected() const = 0;
};

// The production transport: a WebSocket client (ws:// or wss://).
std::unique_ptr<GatewayTransport> make_websocket_transport();

}  // namespace kiln::discord
