// A socket shared between an owner thread and others that may use or cancel it.
//
// Invariants: the handle is closed by whichever of the closing call and the last release comes
// last, never under an active use; a cancel stays until rearm(), so no later install succeeds.
#include "platform/shared_socket.hpp"

#include <algorithm>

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

int wait_for_input(SharedSocket* const* sockets, bool* ready, std::size_t count, int timeout_ms,
                   SocketError& error) {
    constexpr std::size_t kMaxSockets = 8;
    count = std::min(count, kMaxSockets);
    SocketHandle handles[kMaxSockets]{};
    for (std::size_t i = 0; i < count; ++i) {
        handles[i] = sockets[i]->acquire();
    }
    const int found = wait_for_input(handles, ready, count, timeout_ms, error);
    for (std::size_t i = 0; i < count; ++i) {
        if (handles[i] != kInvalidSocket) {
            sockets[i]->release();
        }
    }
    return found;
}

}  // namespace kiln::platform
