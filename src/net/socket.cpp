#include "net/socket.hpp"

#include <climits>
#include <vector>

#include "net/network_error.hpp"
#include "platform/socket.hpp"

namespace kiln {

namespace {

Error connect_failure(const platform::SocketError& error) {
    return network_error("Socket.connect", "connect() failed: " + error.text())
        .with_cause(error.timed_out() ? ErrorCause::TimedOut : ErrorCause::Unspecified);
}

Error cancelled_connect() {
    return connect_failure(platform::SocketError::cancelled());
}

}  // namespace

Error Socket::initialize() {
    if (!platform::start_sockets())
        return network_error("Socket.initialize", "The network layer could not be started");
    return {};
}

void Socket::cleanup() {
    platform::stop_sockets();
}

Error Socket::connect(const std::string& host, std::uint16_t port, int timeout_ms,
                      platform::AddressFamily family) {
    owner_.claim();
    socket_.disconnect();
    if (socket_.cancelled())
        return cancelled_connect();

    std::vector<platform::SocketAddress> addresses;
    std::string lookup_failure;
    if (!platform::resolve(host, port, family, platform::SocketType::Stream, addresses,
                           lookup_failure)) {
        return network_error("Socket.connect",
                             "DNS lookup failed for " + host + ": " + lookup_failure);
    }
    // The lookup can take seconds; a cancel meanwhile must not be followed by a connection.
    if (socket_.cancelled())
        return cancelled_connect();

    Error failure = network_error("Socket.connect", "Could not connect to " + host);
    for (const platform::SocketAddress& address : addresses) {
        const platform::SocketHandle handle = platform::open_socket(address);
        if (handle == platform::kInvalidSocket)
            continue;
        platform::set_receive_timeout(handle, timeout_ms);
        platform::set_send_timeout(handle, timeout_ms);
        if (!socket_.install(handle)) {
            failure = cancelled_connect();
            break;
        }

        platform::SocketError result = platform::SocketError::cancelled();
        {
            platform::SocketUse use(socket_);
            if (use) {
                result = platform::connect_socket(use.socket(), address, timeout_ms,
                                                  [this] { return socket_.cancelled(); });
                if (socket_.cancelled())
                    result = platform::SocketError::cancelled();
                if (!result)
                    platform::set_tcp_nodelay(use.socket());
            }
        }
        if (!result) {
            connected_once_.store(true);
            return {};
        }

        failure = connect_failure(result);
        socket_.discard();
        if (result.is_cancelled())
            break;
    }
    return failure;
}

Error Socket::send(const void* data, std::size_t length) {
    if (length == 0)
        return {};
    platform::SocketUse use(socket_);
    if (!use)
        return network_error("Socket.send", "Socket is closed");

    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        platform::SocketError error;
        const std::ptrdiff_t n =
            platform::send_some(use.socket(), bytes + sent, length - sent, error);
        if (n < 0) {
            if (error.timed_out()) {
                return network_error("Socket.send", "Send timed out")
                    .with_cause(ErrorCause::TimedOut);
            }
            return network_error("Socket.send", error.text());
        }
        if (n == 0)
            return network_error("Socket.send", "Connection closed while sending");
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

int Socket::recv(void* buffer, std::size_t capacity, Error& error) {
    platform::SocketUse use(socket_);
    if (!use) {
        // The connection was closed here: the stream has ended, as it has for a call that the
        // close woke up (the system reports 0 bytes to that one).
        if (connected_once_.load())
            return 0;
        error = network_error("Socket.recv", "Socket is not connected");
        return -1;
    }
    platform::SocketError failure;
    if (before_wait_) {
        // Only looks; a failure here is left to the receive to report.
        const platform::SocketHandle handle = use.socket();
        bool ready = false;
        if (platform::wait_for_input(&handle, &ready, 1, 0, failure) != 1) {
            before_wait_();
        }
        failure = {};
    }
    const std::ptrdiff_t n = platform::receive_some(use.socket(), buffer, capacity, failure);
    if (n >= 0)
        return static_cast<int>(n);
    if (failure.timed_out()) {
        error = network_error("Socket.recv", "Receive timed out").with_cause(ErrorCause::TimedOut);
    } else {
        error = network_error("Socket.recv", failure.text());
    }
    return -1;
}

void Socket::set_recv_timeout(int ms) {
    platform::SocketUse use(socket_);
    if (use)
        platform::set_receive_timeout(use.socket(), ms);
}

void Socket::set_send_timeout(int ms) {
    platform::SocketUse use(socket_);
    if (use)
        platform::set_send_timeout(use.socket(), ms);
}

void Socket::close() {
    if (owner_.is_current()) {
        socket_.disconnect();
    } else {
        socket_.cancel();
    }
}

void Socket::cancel() {
    socket_.cancel();
}

void Socket::disconnect() {
    socket_.disconnect();
}

void Socket::rearm() {
    socket_.rearm();
}

}  // namespace kiln
