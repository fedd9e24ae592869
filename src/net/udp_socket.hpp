#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/owner_thread.hpp"
#include "platform/shared_socket.hpp"
#include "platform/socket.hpp"
#include "runtime/error.hpp"

namespace kiln {

// A blocking IPv4 UDP socket bound to an ephemeral port. Same threading rules as Socket, with
// bind() in the place of connect(): one thread may receive while others send (sends to the same
// destination share one resolved address under a lock).
class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to 0.0.0.0 on an ephemeral port with a 500 ms receive timeout ("bind() failed" while
    // a cancel is pending).
    Error bind();
    // The bound port, or 0 when closed.
    std::uint16_t local_port() const;
    void set_recv_timeout(int ms);

    // Sends one datagram to host:port (the resolved address of the last destination is reused).
    Error send_to(const std::string& host, std::uint16_t port, const void* data,
                  std::size_t length);

    // Receives one datagram: its length, the sender's dotted IPv4 address and port; or -1 with
    // the error "timeout" (also when the socket is closed).
    int recv_from(void* buffer, std::size_t capacity, std::string& from_address,
                  std::uint16_t& from_port, Error& error);
    // Takes one datagram that is already waiting, without blocking: its length, or -1 with the
    // error "timeout" (cause TimedOut when none is waiting).
    int try_recv(void* buffer, std::size_t capacity, Error& error);

    // The socket itself, for waiting on it together with others (platform::wait_for_input).
    platform::SharedSocket& shared_socket() { return socket_; }

    // Idempotent; callable from any thread, wakes a blocked recv_from(). From another thread
    // than the one that bound it, it cancels like Socket::close(): bind() fails until rearm().
    void close();
    void rearm();
    bool is_open() const { return socket_.is_open(); }

  private:
    platform::SharedSocket socket_;
    platform::OwnerThread owner_;
    std::mutex destination_mutex_;  // the resolved destination below
    std::string cached_host_;
    std::uint16_t cached_port_ = 0;
    platform::SocketAddress cached_address_;
};

}  // namespace kiln
