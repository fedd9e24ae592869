#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/socket.hpp"
#include "platform/owner_thread.hpp"
#include "runtime/error.hpp"

namespace kiln {

// Client side of a TLS 1.2/1.3 connection over a connected Socket, on OpenSSL. The server's
// certificate chain is always validated against the system trust store (the SSL_CERT_FILE
// environment variable replaces it, which is how tests trust their own CA) and against the host
// name (or the IP address, for an IP literal); there is no way to turn validation off.
//
// Failures are Error values with code 2, module "network" and function "TlsSession.handshake",
// "TlsSession.send" or "TlsSession.recv"; TLS failures read "TLS handshake/record failed: "
// followed by a status name such as "SEC_E_WRONG_PRINCIPAL", "SEC_E_UNTRUSTED_ROOT",
// "SEC_E_CERT_EXPIRED" or "SEC_E_ILLEGAL_MESSAGE", or by OpenSSL's reason text. Socket errors
// pass through unchanged.
//
// All network I/O goes through the Socket, so its timeouts and cross-thread close apply; a
// cancelled socket ends the handshake with "TLS handshake cancelled". One
// thread may receive while another sends; reset() may come from a third thread once the socket
// has been closed (it waits for the receiving and sending threads to leave).
class TlsSession {
  public:
    TlsSession();
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Drops all TLS state; the session is no longer established.
    void reset();

    // Runs the whole client handshake over `socket` with `host` as the server name.
    Error handshake(Socket& socket, const std::string& host);

    // Encrypts and sends all bytes. An empty buffer succeeds and sends nothing.
    Error send(Socket& socket, const void* data, std::size_t length);
    // The same, but fails at once with "Another send is in progress" instead of waiting for a
    // send on another thread to finish.
    Error try_send(Socket& socket, const void* data, std::size_t length);

    // Returns 1..capacity plaintext bytes, 0 at the end of the stream (after the peer's close
    // notification, or when the peer closed the connection: then `error` holds "TLS peer closed
    // the connection"), or -1 with `error` set.
    int recv(Socket& socket, void* buffer, std::size_t capacity, Error& error);

    bool established() const;

  private:
    struct State;
    Error send_locked(Socket& socket, const void* data, std::size_t length);

    std::unique_ptr<State> state_;
};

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
    Error connect(const std::string& host, std::uint16_t port, int timeout_ms, int family = 0);

    // Fails with "TLS session is not established" (function "TlsSession.send") before a
    // successful connect.
    Error send(const void* data, std::size_t length);
    Error send(const std::string& data) { return send(data.data(), data.size()); }
    // Fails at once instead of waiting for a send on another thread (TlsSession::try_send).
    Error try_send(const void* data, std::size_t length);

    int recv(void* buffer, std::size_t capacity, Error& error);

    void set_recv_timeout(int ms) { socket_.set_recv_timeout(ms); }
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

  private:
    Socket socket_;
    TlsSession session_;
    platform::OwnerThread owner_;
};

}  // namespace kiln
