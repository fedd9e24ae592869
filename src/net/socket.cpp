#include "net/socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "net/network_error.hpp"
#include "platform/signals.hpp"
#include "platform/socket_ops.hpp"

namespace kiln {

namespace {

std::size_t clamp_to_int(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? static_cast<std::size_t>(INT_MAX) : size;
}

Error cancelled_connect() {
    return network_error("Socket.connect",
                         "connect() failed: " + platform::socket_error_text(ECANCELED));
}

}  // namespace

Error Socket::initialize() {
    // A write to a connection the peer has reset must come back as an error, never as a signal
    // that ends the process (TLS libraries and child-process pipes write too).
    platform::ignore_broken_pipe_signal();
    return {};
}

void Socket::cleanup() {}

Error Socket::connect(const std::string& host, std::uint16_t port, int timeout_ms, int family) {
    owner_.claim();
    fd_.disconnect();
    if (fd_.cancelled())
        return cancelled_connect();

    platform::AddrInfoList addresses;
    int code = platform::resolve_address(host, port, family, SOCK_STREAM, IPPROTO_TCP, addresses);
    if (code != 0) {
        return network_error("Socket.connect", "DNS lookup failed for " + host + ": " +
                                                   platform::resolver_error_text(code));
    }
    // The lookup can take seconds; a cancel meanwhile must not be followed by a connection.
    if (fd_.cancelled())
        return cancelled_connect();

    std::string failure = "Could not connect to " + host;
    ErrorCause cause = ErrorCause::Unspecified;
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
        int fd =
            platform::open_socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0)
            continue;
        platform::set_receive_timeout(fd, timeout_ms);
        platform::set_send_timeout(fd, timeout_ms);
        if (!fd_.install(fd)) {
            failure = "connect() failed: " + platform::socket_error_text(ECANCELED);
            break;
        }

        int result = ECANCELED;
        {
            platform::FdUse use(fd_);
            if (use) {
                result =
                    platform::connect_with_timeout(use.fd(), address->ai_addr, address->ai_addrlen,
                                                   timeout_ms, [this] { return fd_.cancelled(); });
                if (fd_.cancelled())
                    result = ECANCELED;
                if (result == 0)
                    platform::set_tcp_nodelay(use.fd());
            }
        }
        if (result == 0) {
            connected_once_.store(true);
            return {};
        }

        failure = "connect() failed: " + platform::socket_error_text(result);
        cause = result == ETIMEDOUT ? ErrorCause::TimedOut : ErrorCause::Unspecified;
        fd_.discard();
        if (result == ECANCELED)
            break;
    }
    return network_error("Socket.connect", failure).with_cause(cause);
}

Error Socket::send(const void* data, std::size_t length) {
    if (length == 0)
        return {};
    platform::FdUse use(fd_);
    if (!use)
        return network_error("Socket.send", "Socket is closed");

    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        ssize_t n = ::send(use.fd(), bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            int error_number = errno;
            if (error_number == EINTR)
                continue;
            if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
                return network_error("Socket.send", "Send timed out")
                    .with_cause(ErrorCause::TimedOut);
            }
            return network_error("Socket.send", platform::socket_error_text(error_number));
        }
        if (n == 0)
            return network_error("Socket.send", "Connection closed while sending");
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

int Socket::recv(void* buffer, std::size_t capacity, Error& error) {
    platform::FdUse use(fd_);
    if (!use) {
        // The connection was closed here: the stream has ended, as it has for a call that the
        // close woke up (the system reports 0 bytes to that one).
        if (connected_once_.load())
            return 0;
        error = network_error("Socket.recv", "Socket is not connected");
        return -1;
    }
    for (;;) {
        ssize_t n = ::recv(use.fd(), buffer, clamp_to_int(capacity), 0);
        if (n >= 0)
            return static_cast<int>(n);
        int error_number = errno;
        if (error_number == EINTR)
            continue;
        if (error_number == EAGAIN || error_number == EWOULDBLOCK) {
            error =
                network_error("Socket.recv", "Receive timed out").with_cause(ErrorCause::TimedOut);
        } else {
            error = network_error("Socket.recv", platform::socket_error_text(error_number));
        }
        return -1;
    }
}

void Socket::set_recv_timeout(int ms) {
    platform::FdUse use(fd_);
    if (use)
        platform::set_receive_timeout(use.fd(), ms);
}

void Socket::set_send_timeout(int ms) {
    platform::FdUse use(fd_);
    if (use)
        platform::set_send_timeout(use.fd(), ms);
}

void Socket::close() {
    if (owner_.is_current()) {
        fd_.disconnect();
    } else {
        fd_.cancel();
    }
}

void Socket::cancel() {
    fd_.cancel();
}

void Socket::disconnect() {
    fd_.disconnect();
}

void Socket::rearm() {
    fd_.rearm();
}

}  // namespace kiln
