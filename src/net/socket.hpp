#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shared_fd.hpp"
#include "runtime/error.hpp"

namespace kiln {

// A blocking TCP client socket. Failures are Error values (code 2, module "network", function
// "Socket.connect", "Socket.send" or "Socket.recv"); nothing throws.
//
// One thread drives connect/send/recv. close() may additionally be called from any other
// thread: it shuts the connection down so that a thread blocked in recv() (or send()) returns
// at once, and the descriptor itself is released when the last such call has left. Writes
// never raise SIGPIPE.
class Socket {
  public:
    Socket() = default;
    ~Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Process-wide start-up: ignores SIGPIPE so a write to a closed peer is an error value,
    // not a signal. Always succeeds on this platform; safe to call repeatedly.
    static Error initialize();
    // Process-wide clean-up; nothing to release on this platform.
    static void cleanup();

    // Closes any held connection, resolves `host` (family 0 tries IPv4 and IPv6 results in the
    // resolver's order) and connects. `timeout_ms` bounds each connection attempt and becomes
    // the receive and send timeout; 0 or less means no timeout.
    Error connect(const std::string& host, std::uint16_t port, int timeout_ms, int family = 0);

    // Sends all bytes. An empty buffer succeeds without a system call.
    Error send(const void* data, std::size_t length);
    Error send(const std::string& data) { return send(data.data(), data.size()); }

    // One receive of at most `capacity` bytes. Returns the count, 0 when the peer closed the
    // connection in order (or close() was called), or -1 with `error` set ("Receive timed out"
    // when the receive timeout expired).
    int recv(void* buffer, std::size_t capacity, Error& error);

    // Changes the receive timeout (milliseconds, 0 or less: none).
    void set_recv_timeout(int ms);
    void set_send_timeout(int ms);

    // Idempotent; callable from another thread (see above).
    void close();
    bool is_open() const { return fd_.is_open(); }

  private:
    platform::SharedFd fd_;
};

// A blocking IPv4 UDP socket bound to an ephemeral port. Same threading rules as Socket.
class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket() = default;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to 0.0.0.0 on an ephemeral port with a 500 ms receive timeout.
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

    // Idempotent; callable from another thread, wakes a blocked recv_from().
    void close();
    bool is_open() const { return fd_.is_open(); }

  private:
    platform::SharedFd fd_;
    std::string cached_host_;
    std::uint16_t cached_port_ = 0;
    platform::SocketAddress cached_address_;
};

}  // namespace kiln
