#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/socket.hpp"
#include "net/tls_stream.hpp"
#include "platform/owner_thread.hpp"
#include "runtime/error.hpp"

namespace kiln {

// The byte stream of one client connection: a plain Socket, or a TlsStream for https and wss.
// One owner thread (the one that last called connect) connects, sends and receives; close() may
// come from any thread and wakes a blocked receive or send. As for Socket, a close from another
// thread than the owner also cancels: connects fail until rearm().
class NetStream {
  public:
    NetStream() = default;
    NetStream(const NetStream&) = delete;
    NetStream& operator=(const NetStream&) = delete;

    // Connects to host:port, with TLS when `secure`. Errors pass through from Socket.connect and
    // TlsSession.handshake unchanged.
    Error connect(const std::string& host, std::uint16_t port, bool secure, int timeout_ms);

    Error send(const void* data, std::size_t length);
    Error send(const std::string& data) { return send(data.data(), data.size()); }
    // Sends unless that means waiting for a send on another thread (TLS only; on plain TCP the
    // caller keeps sends apart itself): then fails at once.
    Error try_send(const std::string& data);

    // Returns 1..capacity bytes, 0 at the end of the stream, or -1 with `error` set. The end of
    // a TLS stream is reported as 0 whether or not the peer sent its close notification; a
    // stream closed by close() has ended too.
    int recv(void* buffer, std::size_t capacity, Error& error);

    void set_recv_timeout(int ms);
    void set_send_timeout(int ms);
    // Owner thread: see Socket::set_before_wait; holds for later connections too.
    void set_before_wait(const std::function<void()>& hook) {
        socket_.set_before_wait(hook);
        tls_.set_before_wait(hook);
    }

    // Idempotent and safe from any thread (see above).
    void close();
    // close() that never cancels.
    void disconnect();
    // Forgets a pending cancel.
    void rearm();
    // True from a cancelling close until rearm().
    bool cancelled() const;

    // Received bytes wait inside the stream (TLS), so a reader must not wait for the socket.
    bool has_buffered_input() const { return use_tls_ && tls_.has_buffered_input(); }
    // The socket under the stream, for waiting on it together with others.
    platform::SharedSocket& shared_socket() {
        return use_tls_ ? tls_.shared_socket() : socket_.shared_socket();
    }

  private:
    bool use_tls_ = false;
    Socket socket_;
    TlsStream tls_;
    platform::OwnerThread owner_;
};

}  // namespace kiln
