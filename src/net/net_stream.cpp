#include "net/net_stream.hpp"

namespace kiln {

Error NetStream::connect(const std::string& host, std::uint16_t port, bool secure, int timeout_ms) {
    owner_.claim();
    // The half not used by this connection must not keep an earlier one open.
    if (secure) {
        socket_.disconnect();
    } else {
        tls_.disconnect();
    }
    use_tls_ = secure;
    if (secure)
        return tls_.connect(host, port, timeout_ms);
    return socket_.connect(host, port, timeout_ms);
}

Error NetStream::send(const void* data, std::size_t length) {
    return use_tls_ ? tls_.send(data, length) : socket_.send(data, length);
}

Error NetStream::try_send(const std::string& data) {
    return use_tls_ ? tls_.try_send(data.data(), data.size()) : socket_.send(data);
}

int NetStream::recv(void* buffer, std::size_t capacity, Error& error) {
    const int n =
        use_tls_ ? tls_.recv(buffer, capacity, error) : socket_.recv(buffer, capacity, error);
    if (n == 0)
        error = {};
    return n;
}

void NetStream::set_recv_timeout(int ms) {
    if (use_tls_) {
        tls_.set_recv_timeout(ms);
    } else {
        socket_.set_recv_timeout(ms);
    }
}

void NetStream::set_send_timeout(int ms) {
    if (use_tls_) {
        tls_.set_send_timeout(ms);
    } else {
        socket_.set_send_timeout(ms);
    }
}

void NetStream::close() {
    // Both halves are closed regardless of which one is in use, so a close from another thread
    // never reads the owner's state; whether it cancels is decided here, for both.
    if (owner_.is_current()) {
        disconnect();
    } else {
        tls_.cancel();
        socket_.cancel();
    }
}

void NetStream::disconnect() {
    tls_.disconnect();
    socket_.disconnect();
}

void NetStream::rearm() {
    tls_.rearm();
    socket_.rearm();
}

bool NetStream::cancelled() const {
    return tls_.cancelled() || socket_.cancelled();
}

}  // namespace kiln
