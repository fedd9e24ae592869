// A TLS byte stream: a Socket with a TlsSession over it.
//
// Invariants: the socket is closed before the TLS state is dropped, so a thread blocked in
// recv or send wakes up before the state it uses goes away.
#include "net/tls_stream.hpp"

#include "net/network_error.hpp"

namespace kiln {

Error TlsStream::connect(const std::string& host, std::uint16_t port, int timeout_ms,
                         platform::AddressFamily family) {
    owner_.claim();
    session_.reset();
    if (Error error = socket_.connect(host, port, timeout_ms, family))
        return error;
    if (Error error = session_.handshake(socket_, host)) {
        socket_.disconnect();
        session_.reset();
        return error;
    }
    return {};
}

Error TlsStream::send(const void* data, std::size_t length) {
    if (!session_.established()) {
        return network_error("TlsSession.send", "TLS session is not established");
    }
    return session_.send(socket_, data, length);
}

Error TlsStream::try_send(const void* data, std::size_t length) {
    if (!session_.established()) {
        return network_error("TlsSession.send", "TLS session is not established");
    }
    return session_.try_send(socket_, data, length);
}

int TlsStream::recv(void* buffer, std::size_t capacity, Error& error) {
    return session_.recv(socket_, buffer, capacity, error);
}

void TlsStream::close() {
    if (owner_.is_current()) {
        disconnect();
    } else {
        cancel();
    }
}

void TlsStream::cancel() {
    socket_.cancel();
    session_.reset();
}

void TlsStream::disconnect() {
    socket_.disconnect();
    session_.reset();
}

}  // namespace kiln
