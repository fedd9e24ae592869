#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/socket.hpp"
#include "net/tls_session.hpp"
#include "platform/owner_thread.hpp"
#include "runtime/error.hpp"

namespace kiln {

// A TLS byte stream: a Socket and the TlsSession running over it. Used for https and wss.
class TlsStream {
  public:
    TlsStream() = default;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Resets, connects the socket and runs the handshake. On a handshake failure the session is
    // reset and the socket disconnected before the error is returned. A pending cancel (see
    // Socket), or one that comes during the name lookup or the handshake, makes it fail ("TLS
    // handshake cancelled" once the socket is connected).
    Error connect(const std::string& host, std::uint16_t port, int timeout_ms,
                  platform::AddressFamily family = platform::AddressFamily::Any);

    // Fails with "TLS session is not established" (function "TlsSession.send") before a
    // successful connect.
    Error send(const void* data, std::size_t length);
    Error send(const std::string& data) { return send(data.data(), data.size()); }
    // Fails at once instead of waiting for a send on another thread (TlsSession::try_send).
    Error try_send(const void* data, std::size_t length);

    int recv(void* buffer, std::size_t capacity, Error& error);

    void set_recv_timeout(int ms) { socket_.set_recv_timeout(ms); }
    // See Socket::set_before_wait (the wait for ciphertext).
    void set_before_wait(std::function<void()> hook) { socket_.set_before_wait(std::move(hook)); }
    void set_send_timeout(int ms) { socket_.set_send_timeout(ms); }

    // Closes the socket first (waking a thread blocked in recv or send), then drops the TLS
    // state once that thread has left. Like Socket::close(), it cancels unless called on the
    // thread that last connected. Safe to call from any thread and repeatedly.
    void close();
    // close() that always cancels / never cancels (Socket::cancel, Socket::disconnect).
    void cancel();
    void disconnect();
    // Forgets a pending cancel (Socket::rearm).
    void rearm() { socket_.rearm(); }
    bool cancelled() const { return socket_.cancelled(); }

    bool is_open() const { return socket_.is_open(); }
    // Received bytes wait inside the TLS session (see TlsSession::has_buffered_input).
    bool has_buffered_input() const { return session_.has_buffered_input(); }
    platform::SharedSocket& shared_socket() { return socket_.shared_socket(); }

  private:
    Socket socket_;
    TlsSession session_;
    platform::OwnerThread owner_;
};

}  // namespace kiln
