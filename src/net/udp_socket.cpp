#include "net/udp_socket.hpp"

#include <vector>

#include "net/network_error.hpp"
#include "net/socket.hpp"

namespace kiln {

namespace {

constexpr int kDefaultReceiveTimeoutMs = 500;

}  // namespace

Error UdpSocket::bind() {
    if (Error error = Socket::initialize())
        return error;
    owner_.claim();
    socket_.disconnect();
    {
        std::lock_guard lock(destination_mutex_);
        cached_host_.clear();
        cached_port_ = 0;
        cached_address_ = {};
    }

    const platform::SocketHandle handle = platform::open_udp_socket();
    if (handle == platform::kInvalidSocket)
        return network_error("UdpSocket.bind", "socket() failed");
    if (!platform::bind_any_port(handle)) {
        platform::close_socket(handle);
        return network_error("UdpSocket.bind", "bind() failed");
    }
    platform::set_receive_timeout(handle, kDefaultReceiveTimeoutMs);
    if (!socket_.install(handle))
        return network_error("UdpSocket.bind", "bind() failed");
    return {};
}

std::uint16_t UdpSocket::local_port() const {
    platform::SocketUse use(const_cast<platform::SharedSocket&>(socket_));
    if (!use)
        return 0;
    return platform::local_port(use.socket());
}

void UdpSocket::set_recv_timeout(int ms) {
    platform::SocketUse use(socket_);
    if (use)
        platform::set_receive_timeout(use.socket(), ms);
}

Error UdpSocket::send_to(const std::string& host, std::uint16_t port, const void* data,
                         std::size_t length) {
    // The voice connection sends to the same address fifty times a second; resolve it once.
    platform::SocketAddress destination;
    {
        std::lock_guard lock(destination_mutex_);
        if (cached_address_.length == 0 || host != cached_host_ || port != cached_port_) {
            std::vector<platform::SocketAddress> addresses;
            std::string lookup_failure;
            if (!platform::resolve(host, port, platform::AddressFamily::IPv4,
                                   platform::SocketType::Datagram, addresses, lookup_failure)) {
                return network_error("UdpSocket.send_to", "DNS failed");
            }
            cached_address_ = addresses.front();
            cached_host_ = host;
            cached_port_ = port;
        }
        destination = cached_address_;
    }

    platform::SocketUse use(socket_);
    if (!use)
        return network_error("UdpSocket.send_to", "sendto failed");
    platform::SocketError error;
    if (platform::send_datagram(use.socket(), destination, data, length, error) < 0)
        return network_error("UdpSocket.send_to", "sendto failed");
    return {};
}

int UdpSocket::recv_from(void* buffer, std::size_t capacity, std::string& from_address,
                         std::uint16_t& from_port, Error& error) {
    platform::SocketUse use(socket_);
    if (!use) {
        error = network_error("UdpSocket.recv_from", "timeout");
        return -1;
    }
    std::string sender_address;
    std::uint16_t sender_port = 0;
    platform::SocketError failure;
    const std::ptrdiff_t n = platform::receive_datagram(use.socket(), buffer, capacity,
                                                        sender_address, sender_port, failure);
    // close() from another thread wakes the receive with 0 bytes; that is not a datagram.
    if (n < 0 || (n == 0 && !socket_.is_open())) {
        error =
            network_error("UdpSocket.recv_from", "timeout")
                .with_cause(failure.timed_out() ? ErrorCause::TimedOut : ErrorCause::Unspecified);
        return -1;
    }
    from_address = std::move(sender_address);
    from_port = sender_port;
    return static_cast<int>(n);
}

int UdpSocket::try_recv(void* buffer, std::size_t capacity, Error& error) {
    platform::SocketUse use(socket_);
    if (!use) {
        error = network_error("UdpSocket.recv_from", "timeout");
        return -1;
    }
    platform::SocketError failure;
    const std::ptrdiff_t n =
        platform::receive_waiting_datagram(use.socket(), buffer, capacity, failure);
    if (n < 0 || (n == 0 && !socket_.is_open())) {
        error =
            network_error("UdpSocket.recv_from", "timeout")
                .with_cause(failure.timed_out() ? ErrorCause::TimedOut : ErrorCause::Unspecified);
        return -1;
    }
    return static_cast<int>(n);
}

void UdpSocket::close() {
    if (owner_.is_current()) {
        socket_.disconnect();
    } else {
        socket_.cancel();
    }
}

void UdpSocket::rearm() {
    socket_.rearm();
}

}  // namespace kiln
