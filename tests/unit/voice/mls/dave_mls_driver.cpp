#include "dave_mls_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace kiln::mls_test {
namespace {

constexpr int kAnswerTimeoutMs = 30000;

}  // namespace

DaveMlsDriver::DaveMlsDriver() {
    // A driver that dies must fail the test, not kill it with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    std::string script = std::string(KILN_TESTS_DIR) + "/fakes/dave-mls-driver.js";
    std::vector<char*> argv{const_cast<char*>("node"), script.data(), nullptr};
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (rc != 0) {
        pid_ = -1;
        error_ = std::string("cannot start node: ") + std::strerror(rc);
        return;
    }
    std::string line;
    if (!read_line(line)) {
        error_ = "dave-mls-driver.js did not start (is `npm ci` done in tests/fakes?)";
        return;
    }
    Error error;
    const Json ready = Json::parse(line, error);
    external_sender_ = ready.get_string("external_sender", "");
    if (external_sender_.empty())
        error_ = "unexpected first line from the driver: " + line;
}

DaveMlsDriver::~DaveMlsDriver() {
    if (to_child_ >= 0)
        close(to_child_);
    if (pid_ > 0) {
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(10000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (from_child_ >= 0)
        close(from_child_);
}

bool DaveMlsDriver::read_line(std::string& line) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{from_child_, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

namespace {

Json failure(std::string message) {
    Json out = Json::object();
    out["ok"] = false;
    out["error"] = std::move(message);
    return out;
}

}  // namespace

Json DaveMlsDriver::call(const Json& command) {
    if (!started())
        return failure("the driver is not running: " + error_);
    const std::string text = command.dump() + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(to_child_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failure("cannot write to the driver");
        written += static_cast<std::size_t>(n);
    }
    std::string line;
    if (!read_line(line))
        return failure("no answer from the driver to " + command.dump());
    Error error;
    Json answer = Json::parse(line, error);
    if (error)
        return failure("unreadable answer from the driver: " + line);
    return answer;
}

}  // namespace kiln::mls_test
