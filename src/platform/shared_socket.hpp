#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/socket.hpp"

namespace kiln::platform {

// A socket that one owner thread connects and uses, while other threads may use it too and may
// cancel it at any moment.
//
// Every I/O call runs between acquire() and release(). The socket itself is closed by whichever
// of the closing call and the last release() comes last, so it is never closed (and its handle
// reused) under a thread that is still using it.
//
// Two ways to close:
// - cancel(), from any thread, shuts the current socket down (a blocked recv/send/poll
//   returns at once) and makes every later install() fail until rearm(), so a cancel that lands
//   before or during a connect is never lost.
// - disconnect(), by the owner, ends the current socket without cancelling, for the owner's
//   own reconnects.
//
// rearm() clears a cancel. An owner that another thread can stop re-arms first and checks its
// stop condition second, and the stopping thread sets that condition first and cancels second:
// then either the owner sees the condition, or the cancel comes after the re-arm and stops the
// connect.
class SharedSocket {
  public:
    SharedSocket() = default;
    ~SharedSocket();
    SharedSocket(const SharedSocket&) = delete;
    SharedSocket& operator=(const SharedSocket&) = delete;

    // Shuts the current socket down and waits until it has been released and closed. A
    // pending cancel stays.
    void disconnect();

    // Makes `socket` the current one. Returns false, closing `socket`, while a cancel is pending
    // (or another socket is installed).
    bool install(SocketHandle socket);

    // Closes the installed socket after a failed connection attempt (no use may be active),
    // keeping any pending cancel.
    void discard();

    // Begins a use: the socket, or kInvalidSocket when there is none or it is closing.
    SocketHandle acquire();
    void release();

    // Cancels (see above): shuts the socket down and closes it as soon as no use is active.
    // Idempotent; callable from any thread.
    void cancel();

    // Forgets a pending cancel, so the next connection can be installed.
    void rearm();

    // True while a socket is installed and neither closing nor cancelled.
    bool is_open() const;
    // True while a cancel is pending (from cancel() until rearm()).
    bool cancelled() const;

  private:
    void shut_down_locked();
    void close_if_unused_locked();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    SocketHandle socket_ = kInvalidSocket;
    int users_ = 0;
    bool closing_ = false;    // the current socket is being closed
    bool cancelled_ = false;  // cancel() was called and rearm() has not been
};

// acquire()/release() pair for one I/O call.
class SocketUse {
  public:
    explicit SocketUse(SharedSocket& shared) : shared_(shared), socket_(shared.acquire()) {}
    ~SocketUse() {
        if (socket_ != kInvalidSocket)
            shared_.release();
    }
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;

    SocketHandle socket() const { return socket_; }
    explicit operator bool() const { return socket_ != kInvalidSocket; }

  private:
    SharedSocket& shared_;
    SocketHandle socket_;
};

// Waits until one of `count` shared sockets has input to read, has ended or has failed, at most
// `timeout_ms` (see wait_for_input in socket.hpp). The wait is a use of each socket, so a close
// or cancel from another thread wakes it; a socket that is closed or closing counts as ready.
int wait_for_input(SharedSocket* const* sockets, bool* ready, std::size_t count, int timeout_ms,
                   SocketError& error);

}  // namespace kiln::platform
