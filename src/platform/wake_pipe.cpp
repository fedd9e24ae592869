#include "platform/wake_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kiln::platform {

WakePipe::WakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_fd_ = fds[0];
        write_fd_ = fds[1];
    }
}

WakePipe::~WakePipe() {
    if (read_fd_ >= 0)
        close(read_fd_);
    if (write_fd_ >= 0)
        close(write_fd_);
}

void WakePipe::wake() {
    if (write_fd_ >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(write_fd_, &byte, 1);
    }
}

bool WakePipe::wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {read_fd_, POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, read_fd_ >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (fds[1].revents & POLLIN)) {
            return false;
        }
        return true;  // readable, hung up or in error: the read reports which
    }
}

}  // namespace kiln::platform
