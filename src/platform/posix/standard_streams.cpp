// Standard input and output on POSIX. A blocked read of standard input is woken through a pipe
// that poll watches next to the input.
//
// Invariants: the wake pipe is non-blocking and close-on-exec; once woken it stays readable, so
// every later read returns -1 at once.
#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.hpp"

namespace kiln::platform {

bool write_standard_output(const char* data, std::size_t length) {
    return write_all(STDOUT_FILENO, data, length);
}

struct StandardInputReader::State {
    int wake_read = -1;
    int wake_write = -1;

    // Blocks until standard input is readable (true) or the pipe was woken (false).
    bool wait_for_input() const {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_read, POLLIN, 0}};
        for (;;) {
            int ready = poll(fds, wake_read >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || (fds[1].revents & POLLIN)) {
                return false;
            }
            return true;  // readable, hung up or in error: the read reports which
        }
    }
};

StandardInputReader::StandardInputReader() : state_(std::make_unique<State>()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        state_->wake_read = fds[0];
        state_->wake_write = fds[1];
    }
}

StandardInputReader::~StandardInputReader() {
    if (state_->wake_read >= 0)
        close(state_->wake_read);
    if (state_->wake_write >= 0)
        close(state_->wake_write);
}

std::ptrdiff_t StandardInputReader::read(char* buffer, std::size_t capacity) {
    for (;;) {
        if (!state_->wait_for_input()) {
            return -1;
        }
        const ssize_t count = ::read(STDIN_FILENO, buffer, capacity);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count;
    }
}

void StandardInputReader::wake() {
    if (state_->wake_write >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(state_->wake_write, &byte, 1);
    }
}

}  // namespace kiln::platform
