#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/socket.hpp"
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
    // True when received bytes wait inside the session (decrypted data, or ciphertext not yet
    // run through OpenSSL), so a reader must not wait for the socket before reading.
    bool has_buffered_input() const;

  private:
    struct State;
    Error send_locked(Socket& socket, const void* data, std::size_t length);

    std::unique_ptr<State> state_;
};

}  // namespace kiln
