#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "net/net_stream.hpp"
#include "net/receive_buffer.hpp"
#include "net/websocket_frame.hpp"
#include "net/websocket_message.hpp"
#include "runtime/error.hpp"

namespace kiln {

// Blocking RFC 6455 client over ws:// (plain TCP) or wss:// (TLS): opening handshake with the
// accept-key check, masked frames with a fresh random key each, reassembly of fragmented
// messages (16 MiB per frame and per message), automatic pong replies, and the peer's close
// frame turned into an Error. No extensions, no subprotocols. Errors carry code 4 and module
// "websocket" unless they come from a lower layer.
//
// Threads: one owner thread connects and reads. send() and close() may be called from any
// thread; close() wakes a read blocked on another thread, which then fails promptly, and never
// waits behind a send that the peer is not draining.
//
// Called on another thread than the one that last connected (or before any connect), close()
// also cancels, like Socket::close(): a connect() in progress or started later fails until
// rearm(), so a stop is never lost to a connect that was about to start. The owner's own
// close() only ends the connection. An owner that starts over on a new thread, or that checks a
// stop flag, re-arms first and checks the flag second; the stopping thread sets the flag first
// and closes second.
class WebSocket {
  public:
    explicit WebSocket(WebSocketCloseTexts close_texts = WebSocketCloseTexts::Generic);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Ends any previous connection (sending its close frame, without cancelling), then connects
    // and performs the opening handshake. `extra_headers` follow the fixed handshake headers in
    // map order; a name or value that could not be written as it is fails before connecting.
    // While a cancel is pending it fails ("WebSocket connect cancelled" once the stream is up).
    Error connect(const std::string& url,
                  const std::map<std::string, std::string>& extra_headers = {});

    // Sends one whole masked frame.
    Error send(int opcode, std::string_view payload);
    Error send_text(std::string_view payload) { return send(kWsText, payload); }
    Error send_binary(std::string_view payload) { return send(kWsBinary, payload); }

    // Blocks until one complete data message or a close frame has arrived, answering pings and
    // skipping pongs on the way. A close frame yields its message (opcode 8) and an error naming
    // the close code and reason. A receive timeout returns an error whose cause is TimedOut and
    // leaves the connection usable; a message in progress is kept for the next read. The
    // capacity of `message.payload` is reused for what arrives (its content is dropped).
    Error read(WebSocketMessage& message);

    // Receive timeout of the stream, in milliseconds.
    void set_read_timeout(int ms);
    // Owner thread: `hook` runs inside read() whenever it is about to wait for the network
    // because nothing received is left to read (see Socket::set_before_wait).
    void set_before_wait(const std::function<void()>& hook) { stream_.set_before_wait(hook); }

    // Sends a close frame (1000, "bye") when connected, then closes the stream (cancelling, see
    // above). The close frame is skipped when another thread is in the middle of a send, and
    // its own send waits at most half a second. Safe to call repeatedly and from any thread.
    void close();
    // The same with another close code and reason (at most 123 bytes are sent), for peers that
    // give codes a meaning: the Discord gateway keeps a session resumable unless it was closed
    // with 1000 or 1001.
    void close(std::uint16_t code, std::string_view reason);

    // Forgets a pending cancel so that the next connect() can succeed.
    void rearm() { stream_.rearm(); }

    bool connected() const { return connected_.load(); }

    // Owner thread: received bytes wait in this client or the stream under it, so read() may
    // find a message without waiting for the socket.
    bool has_buffered_input() const { return !pending_.empty() || stream_.has_buffered_input(); }
    // The socket under the connection, for waiting on it together with others
    // (platform::wait_for_input); read() once it has input.
    platform::SharedSocket& shared_socket() { return stream_.shared_socket(); }

  private:
    Error handshake(const std::string& url,
                    const std::map<std::string, std::string>& extra_headers);
    void disconnect();
    // Sends the close frame if the connection was up; never waits for another sender.
    void end_connection(std::uint16_t code, std::string_view reason);
    Error fill_pending(std::size_t needed);
    Error read_frame(WebSocketFrame& frame);
    Error fail_read(Error error);
    void reply_to_ping(std::string_view payload);

    WebSocketCloseTexts close_texts_;
    NetStream stream_;
    std::atomic<bool> connected_{false};
    std::mutex send_mutex_;  // keeps frames from different threads whole
    ReceiveBuffer pending_;  // received bytes not yet consumed as frames (owner thread only)
    WebSocketMessageAssembler assembler_;
};

}  // namespace kiln
