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

// A socket descriptor that one thread uses for I/O while another thread may close it.
//
// Every I/O call runs between acquire() and release(). close() marks the descriptor closing and
// shuts the connection down, which makes a blocked recv/send/poll return at once; the descriptor
// itself is closed by whichever of close() and the last release() comes last, so it is never
// closed (and its number reused) under a thread that is still using it.
class SharedFd {
  public:
    SharedFd() = default;
    ~SharedFd();
    SharedFd(const SharedFd&) = delete;
    SharedFd& operator=(const SharedFd&) = delete;

    // Starts a new connection on this object: waits until a previous descriptor has been
    // released and forgets an earlier close() request.
    void prepare();

    // Makes `fd` the current descriptor. Returns false, closing `fd`, when close() was called
    // since prepare() (a close from another thread cancels a connect in progress).
    bool install(int fd);

    // Closes the installed descriptor after a failed connection attempt (no use may be active),
    // keeping any pending close() request.
    void discard();

    // Begins a use: the descriptor, or -1 when there is none or it is closing.
    int acquire();
    void release();

    // Shuts the descriptor down and closes it as soon as no use is active. Idempotent.
    void close();

    // True while a descriptor is installed and close() has not been requested.
    bool is_open() const;
    // True once close() has been requested (until the next prepare()).
    bool close_requested() const;

  private:
    void close_if_unused_locked();

    mutable std::mutex mutex_;
    std::condition_variable released_;
    int fd_ = -1;
    int users_ = 0;
    bool closing_ = false;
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
