#include "net/udp_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "net/network_error.hpp"
#include "net/socket.hpp"
#include "platform/socket_ops.hpp"

namespace kiln {

namespace {

constexpr int kDefaultReceiveTimeoutMs = 500;

}  // namespace

Error UdpSocket::bind() {
    if (Error error = Socket::initialize())
        return error;
    owner_.claim();
    fd_.disconnect();
    cached_host_.clear();
    cached_port_ = 0;

    int fd = platform::open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        return network_error("UdpSocket.bind", "socket() failed");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        ::close(fd);
        return network_error("UdpSocket.bind", "bind() failed");
    }
    platform::set_receive_timeout(fd, kDefaultReceiveTimeoutMs);
    if (!fd_.install(fd))
        return network_error("UdpSocket.bind", "bind() failed");
    return {};
}

std::uint16_t UdpSocket::local_port() const {
    platform::FdUse use(const_cast<platform::SharedFd&>(fd_));
    if (!use)
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(use.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void UdpSocket::set_recv_timeout(int ms) {
    platform::FdUse use(fd_);
    if (use)
        platform::set_receive_timeout(use.fd(), ms);
}

Error UdpSocket::send_to(const std::string& host, std::uint16_t port, const void* data,
                         std::size_t length) {
    // The voice connection sends to the same address fifty times a second; resolve it once.
    if (cached_address_.length == 0 || host != cached_host_ || port != cached_port_) {
        platform::AddrInfoList addresses;
        if (platform::resolve_address(host, port, AF_INET, SOCK_DGRAM, IPPROTO_UDP, addresses) !=
            0) {
            return network_error("UdpSocket.send_to", "DNS failed");
        }
        std::memcpy(&cached_address_.storage, addresses->ai_addr, addresses->ai_addrlen);
        cached_address_.length = addresses->ai_addrlen;
        cached_host_ = host;
        cached_port_ = port;
    }

    platform::FdUse use(fd_);
    if (!use)
        return network_error("UdpSocket.send_to", "sendto failed");
    ssize_t n;
    do {
        n = ::sendto(use.fd(), data, length, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&cached_address_.storage),
                     cached_address_.length);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return network_error("UdpSocket.send_to", "sendto failed");
    return {};
}

int UdpSocket::recv_from(void* buffer, std::size_t capacity, std::string& from_address,
                         std::uint16_t& from_port, Error& error) {
    platform::FdUse use(fd_);
    if (!use) {
        error = network_error("UdpSocket.recv_from", "timeout");
        return -1;
    }
    if (capacity > static_cast<std::size_t>(INT_MAX))
        capacity = INT_MAX;
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t n;
    do {
        n = ::recvfrom(use.fd(), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sender),
                       &sender_length);
    } while (n < 0 && errno == EINTR);
    // close() from another thread wakes recvfrom with 0 bytes; that is not a datagram.
    if (n < 0 || (n == 0 && !fd_.is_open())) {
        const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        error = network_error("UdpSocket.recv_from", "timeout")
                    .with_cause(timed_out ? ErrorCause::TimedOut : ErrorCause::Unspecified);
        return -1;
    }
    char text[64] = {};
    inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    from_address = text;
    from_port = ntohs(sender.sin_port);
    return static_cast<int>(n);
}

void UdpSocket::close() {
    if (owner_.is_current()) {
        fd_.disconnect();
    } else {
        fd_.cancel();
    }
}

void UdpSocket::rearm() {
    fd_.rearm();
}

}  // namespace kiln
