#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiln::platform {

// The system's handle of an open socket.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Process-wide start-up of the socket layer, run by the runtime when it starts: afterwards a
// write to a closed peer (socket or pipe) fails with an error instead of ending the process.
// Safe to call repeatedly; true when the layer can be used.
bool start_sockets();
// Process-wide clean-up, run by the runtime when it shuts down.
void stop_sockets();

// The failure of one socket call, in the system's numbering (none when default-constructed).
class SocketError {
  public:
    SocketError() = default;
    static SocketError from_system(int number) { return SocketError(number); }
    // A connect given up because it was cancelled.
    static SocketError cancelled();

    explicit operator bool() const { return number_ != 0; }
    // A send or receive timeout of the socket expired, or a connect ran out of time.
    bool timed_out() const;
    bool is_cancelled() const;
    // The system's text for it; "Socket error N" when the system has none.
    std::string text() const;

  private:
    explicit SocketError(int number) : number_(number) {}
    int number_ = 0;
};

enum class SocketType { Stream, Datagram };  // TCP, UDP
enum class AddressFamily { Any, IPv4 };

// One resolved address in the system's own form, with what a socket for it is opened with.
struct SocketAddress {
    alignas(8) unsigned char storage[128]{};
    std::uint32_t length = 0;
    int family = 0;
    int type = 0;
    int protocol = 0;
};

// Resolves host:port for TCP or UDP, in the resolver's order. Fails (false, `error_text` set to
// the resolver's text) when the lookup fails or finds nothing.
bool resolve(const std::string& host, std::uint16_t port, AddressFamily family, SocketType type,
             std::vector<SocketAddress>& out, std::string& error_text);

// True for an IPv4 or IPv6 address literal.
bool is_ip_address(const std::string& host);

// Opens a close-on-exec socket for `address`; kInvalidSocket on failure.
SocketHandle open_socket(const SocketAddress& address);
// Opens a close-on-exec IPv4 UDP socket; kInvalidSocket on failure.
SocketHandle open_udp_socket();
// Binds a socket to every local IPv4 address on an ephemeral port.
bool bind_any_port(SocketHandle socket);
// The local port a socket is bound to, or 0.
std::uint16_t local_port(SocketHandle socket);
// Ends both directions: a call blocked on the socket in another thread returns at once.
void shutdown_socket(SocketHandle socket);
// Closes the handle; unread input that has already arrived is dropped first, so a connection
// ends with an orderly close rather than a reset.
void close_socket(SocketHandle socket);

// Connects a blocking socket, waiting at most `timeout_ms` (no limit when 0 or less). The wait
// is sliced so that `cancelled` is consulted regularly; it ends the wait with
// SocketError::cancelled(). The socket is blocking again afterwards.
SocketError connect_socket(SocketHandle socket, const SocketAddress& address, int timeout_ms,
                           const std::function<bool()>& cancelled);

// Receive and send timeouts in milliseconds; 0 or less clears the timeout.
void set_receive_timeout(SocketHandle socket, int timeout_ms);
void set_send_timeout(SocketHandle socket, int timeout_ms);
void set_tcp_nodelay(SocketHandle socket);

// One send of up to `length` bytes (interrupted calls are retried, no signal is raised): the
// count sent, or -1 with `error` set.
std::ptrdiff_t send_some(SocketHandle socket, const void* data, std::size_t length,
                         SocketError& error);
// One receive of up to `capacity` bytes: the count, 0 at the end of the stream, or -1 with
// `error` set.
std::ptrdiff_t receive_some(SocketHandle socket, void* buffer, std::size_t capacity,
                            SocketError& error);

// Sends one datagram to `to`: the count sent, or -1 with `error` set.
std::ptrdiff_t send_datagram(SocketHandle socket, const SocketAddress& to, const void* data,
                             std::size_t length, SocketError& error);
// Receives one datagram: its length with the sender's dotted IPv4 address and port, or -1 with
// `error` set.
std::ptrdiff_t receive_datagram(SocketHandle socket, void* buffer, std::size_t capacity,
                                std::string& from_address, std::uint16_t& from_port,
                                SocketError& error);
// Takes one datagram that is already waiting, without blocking and without the sender's address:
// its length, or -1 with `error` set (timed_out() when none is waiting).
std::ptrdiff_t receive_waiting_datagram(SocketHandle socket, void* buffer, std::size_t capacity,
                                        SocketError& error);

// Waits until at least one of `count` sockets has input to read, has ended or has failed, at
// most `timeout_ms` (0: only looks; less: no limit). `ready[i]` tells about `sockets[i]`; an
// invalid handle counts as ready, so its reader finds out why. Returns how many are ready (0 when
// the time ran out or a signal interrupted the wait), or -1 with `error` set.
int wait_for_input(const SocketHandle* sockets, bool* ready, std::size_t count, int timeout_ms,
                   SocketError& error);

}  // namespace kiln::platform
