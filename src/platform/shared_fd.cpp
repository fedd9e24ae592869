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

void SharedFd::prepare() {
    std::unique_lock lock(mutex_);
    if (fd_ >= 0 && !closing_) {
        closing_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        close_if_unused_locked();
    }
    released_.wait(lock, [this] { return fd_ < 0; });
    closing_ = false;
}

bool SharedFd::install(int fd) {
    std::lock_guard lock(mutex_);
    if (closing_ || fd_ >= 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void SharedFd::discard() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && users_ == 0) {
        ::close(fd_);
        fd_ = -1;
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

void SharedFd::close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    if (fd_ < 0)
        return;
    // Wakes any thread blocked on the descriptor; the descriptor stays valid until it leaves.
    ::shutdown(fd_, SHUT_RDWR);
    close_if_unused_locked();
}

bool SharedFd::is_open() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0 && !closing_;
}

bool SharedFd::close_requested() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

void SharedFd::close_if_unused_locked() {
    if (closing_ && users_ == 0 && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        released_.notify_all();
    }
}

}  // namespace kiln::platform
