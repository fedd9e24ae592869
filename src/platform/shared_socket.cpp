// A socket shared between an owner thread and others that may use or cancel it.
//
// Invariants: the handle is closed by whichever of the closing call and the last release comes
// last, never under an active use; a cancel stays until rearm(), so no later install succeeds.
#include "platform/shared_socket.hpp"

namespace kiln::platform {

SharedSocket::~SharedSocket() {
    std::lock_guard lock(mutex_);
    if (socket_ != kInvalidSocket)
        close_socket(socket_);
    socket_ = kInvalidSocket;
}

void SharedSocket::disconnect() {
    std::unique_lock lock(mutex_);
    shut_down_locked();
    released_.wait(lock, [this] { return socket_ == kInvalidSocket; });
}

bool SharedSocket::install(SocketHandle socket) {
    std::lock_guard lock(mutex_);
    if (cancelled_ || socket_ != kInvalidSocket) {
        close_socket(socket);
        return false;
    }
    socket_ = socket;
    closing_ = false;
    return true;
}

void SharedSocket::discard() {
    std::lock_guard lock(mutex_);
    if (socket_ != kInvalidSocket && users_ == 0) {
        close_socket(socket_);
        socket_ = kInvalidSocket;
        closing_ = false;
        released_.notify_all();
    }
}

SocketHandle SharedSocket::acquire() {
    std::lock_guard lock(mutex_);
    if (socket_ == kInvalidSocket || closing_)
        return kInvalidSocket;
    ++users_;
    return socket_;
}

void SharedSocket::release() {
    std::lock_guard lock(mutex_);
    --users_;
    close_if_unused_locked();
}

void SharedSocket::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    shut_down_locked();
}

void SharedSocket::rearm() {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
}

bool SharedSocket::is_open() const {
    std::lock_guard lock(mutex_);
    return socket_ != kInvalidSocket && !closing_ && !cancelled_;
}

bool SharedSocket::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SharedSocket::shut_down_locked() {
    if (socket_ == kInvalidSocket || closing_)
        return;
    closing_ = true;
    // Wakes any thread blocked on the socket; the handle stays valid until it leaves.
    shutdown_socket(socket_);
    close_if_unused_locked();
}

void SharedSocket::close_if_unused_locked() {
    if (closing_ && users_ == 0 && socket_ != kInvalidSocket) {
        close_socket(socket_);
        socket_ = kInvalidSocket;
        closing_ = false;
        released_.notify_all();
    }
}

}  // namespace kiln::platform
