#include "platform/shared_fd.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace kiln::platform {

SharedFd::~SharedFd() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void SharedFd::disconnect() {
    std::unique_lock lock(mutex_);
    shut_down_locked();
    released_.wait(lock, [this] { return fd_ < 0; });
}

bool SharedFd::install(int fd) {
    std::lock_guard lock(mutex_);
    if (cancelled_ || fd_ >= 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    closing_ = false;
    return true;
}

void SharedFd::discard() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && users_ == 0) {
        ::close(fd_);
        fd_ = -1;
        closing_ = false;
        released_.notify_all();
    }
}

int SharedFd::acquire() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || closing_)
        return -1;
    ++users_;
    return fd_;
}

void SharedFd::release() {
    std::lock_guard lock(mutex_);
    --users_;
    close_if_unused_locked();
}

void SharedFd::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    shut_down_locked();
}

void SharedFd::rearm() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
}

bool SharedFd::is_open() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && !closing_ && !cancelled_;
}

bool SharedFd::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SharedFd::shut_down_locked() {
    if (fd_ < 0 || closing_)
        return;
    closing_ = true;
    // Wakes any thread blocked on the descriptor; the descriptor stays valid until it leaves.
    ::shutdown(fd_, SHUT_RDWR);
    close_if_unused_locked();
}

void SharedFd::close_if_unused_locked() {
    if (closing_ && users_ == 0 && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        closing_ = false;
        released_.notify_all();
    }
}

}  // namespace kiln::platform
