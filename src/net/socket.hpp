#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/owner_thread.hpp"
#include "platform/shared_socket.hpp"
#include "platform/socket.hpp"
#include "runtime/error.hpp"

namespace kiln {

// A blocking TCP client socket. Failures are Error values (code 2, module "network", function
// "Socket.connect", "Socket.send" or "Socket.recv"); nothing throws. Writes never raise SIGPIPE.
//
// Threads and closing. The owner is the thread that last called connect(); it connects, sends
// and receives, and other threads may send or receive too. close() may come from any thread: it
// shuts the connection down so that a thread blocked in recv() or send() returns at once, and
// the descriptor itself is released when the last such call has left.
// - close() on the owner thread just ends the connection; the owner may connect again.
// - close() on any other thread (or before any connect) also cancels: a connect in progress,
//   or one that starts later, fails with "connect() failed: Operation canceled" until rearm().
//   So a close that races with the owner's next connect is never lost.
// rearm() forgets a cancel, for an owner that starts over (a new session on a new thread, say).
// An owner that another thread may stop re-arms first and checks its stop flag second, and the
// stopping thread sets the flag first and closes second.
class Socket {
  public:
    Socket() = default;
    ~Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Process-wide start-up, run by the runtime when it starts: ignores SIGPIPE so a write to a
    // closed peer (socket or pipe) is an error value, not a signal. Always succeeds on this
    // platform; safe to call repeatedly.
    static Error initialize();
    // Process-wide clean-up, run by the runtime when it shuts down; nothing to release on this
    // platform.
    static void cleanup();

    // Becomes the owner, ends any held connection (without cancelling), resolves `host` (with
    // AddressFamily::Any, IPv4 and IPv6 results are tried in the resolver's order) and connects.
    // `timeout_ms` bounds each connection attempt and becomes the receive and send timeout; 0 or
    // less means no timeout. Fails at once, and again after the name lookup, while a cancel is
    // pending.
    Error connect(const std::string& host, std::uint16_t port, int timeout_ms,
                  platform::AddressFamily family = platform::AddressFamily::Any);

    // Sends all bytes. An empty buffer succeeds without a system call.
    Error send(const void* data, std::size_t length);
    Error send(const std::string& data) { return send(data.data(), data.size()); }

    // One receive of at most `capacity` bytes. Returns the count; 0 at the end of the stream,
    // that is when the peer closed the connection in order or the connection was closed here
    // (also when that close woke this very call); or -1 with `error` set ("Receive timed out",
    // when the receive timeout expired, "Socket is not connected" when there never was a
    // connection).
    int recv(void* buffer, std::size_t capacity, Error& error);

    // Owner thread: `hook` runs inside recv() when no input is waiting, just before recv() waits
    // for some. A reader that holds its results back while input keeps coming (to hand them on
    // in batches) hands them on there. Empty: no hook.
    void set_before_wait(std::function<void()> hook) { before_wait_ = std::move(hook); }

    // Changes the receive or send timeout (milliseconds, 0 or less: none). A send that is
    // already waiting keeps the timeout it started with.
    void set_recv_timeout(int ms);
    void set_send_timeout(int ms);

    // See above. Idempotent; callable from any thread.
    void close();
    // Closes and cancels whichever thread calls it.
    void cancel();
    // Closes without cancelling (the owner's close). Waits until other threads' calls on the
    // connection have returned (close wakes them).
    void disconnect();
    // Forgets a pending cancel so that the next connect() can succeed.
    void rearm();
    // True from a cancelling close until rearm().
    bool cancelled() const { return socket_.cancelled(); }
    bool is_open() const { return socket_.is_open(); }
    // The socket itself, for waiting on it together with others (platform::wait_for_input).
    platform::SharedSocket& shared_socket() { return socket_; }

  private:
    platform::SharedSocket socket_;
    platform::OwnerThread owner_;
    std::atomic<bool> connected_once_{false};  // recv() without a connection: closed, or never
    std::function<void()> before_wait_;        // owner thread only
};

}  // namespace kiln
