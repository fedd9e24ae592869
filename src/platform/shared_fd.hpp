#pragma once

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>

namespace kiln::platform {

// A resolved socket address.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// A socket descriptor that one owner thread connects and uses, while other threads may use it
// too and may cancel it at any moment.
//
// Every I/O call runs between acquire() and release(). The descriptor itself is closed by
// whichever of the closing call and the last release() comes last, so it is never closed (and
// its number reused) under a thread that is still using it.
//
// Two ways to close:
// - cancel(), from any thread, shuts the current descriptor down (a blocked recv/send/poll
//   returns at once) and makes every later install() fail until rearm(), so a cancel that lands
//   before or during a connect is never lost.
// - disconnect(), by the owner, ends the current descriptor without cancelling, for the owner's
//   own reconnects.
//
// rearm() clears a cancel. An owner that another thread can stop re-arms first and checks its
// stop condition second, and the stopping thread sets that condition first and cancels second:
// then either the owner sees the condition, or the cancel comes after the re-arm and stops the
// connect.
class SharedFd {
  public:
    SharedFd() = default;
    ~SharedFd();
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;

    // Shuts the current descriptor down and waits until it has been released and closed. A
    // pending cancel stays.
    void disconnect();

    // Makes `fd` the current descriptor. Returns false, closing `fd`, while a cancel is pending
    // (or another descriptor is installed).
    bool install(int fd);

    // Closes the installed descriptor after a failed connection attempt (no use may be active),
    // keeping any pending cancel.
    void discard();

    // Begins a use: the descriptor, or -1 when there is none or it is closing.
    int acquire();
    void release();

    // Cancels (see above): shuts the descriptor down and closes it as soon as no use is active.
    // Idempotent; callable from any thread.
    void cancel();

    // Forgets a pending cancel, so the next connection can be installed.
    void rearm();

    // True while a descriptor is installed and neither closing nor cancelled.
    bool is_open() const;
    // True while a cancel is pending (from cancel() until rearm()).
    bool cancelled() const;

  private:
    void shut_down_locked();
    void close_if_unused_locked();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    int fd_ = -1;
    int users_ = 0;
    bool closing_ = false;    // the current descriptor is being closed
    bool cancelled_ = false;  // cancel() was called and rearm() has not been
};

// acquire()/release() pair for one I/O call.
class FdUse {
  public:
    explicit FdUse(SharedFd& shared) : shared_(shared), fd_(shared.acquire()) {}
    ~FdUse() {
        if (fd_ >= 0)
            shared_.release();
    }
    FdUse(const FdUse&) = delete;
    FdUse& operator=(const FdUse&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    SharedFd& shared_;
    int fd_;
};

}  // namespace kiln::platform
