/*
 * Runs a node fake as a child process with pipes on its stdin and stdout. A reader thread splits
 * the output into lines: the first line sets port_, and each later line is appended to events_.
 * Both happen under mutex_ and notify changed_, so the constructor and wait_for_events block until
 * a port, enough events, or end of output. stop() must join the reader before closing stdout_fd_,
 * because the reader is still using it.
 */
#include "support/fake_server.hpp"

#include "support/test_certs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kiln::test {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);

// Parses the digits after the 7-character key "port": — for example {"port":41234} gives 41234. A
// line without the key gives 0, which started() treats as failure.
std::uint16_t port_from_line(const std::string& line) {
    const auto key = line.find("\"port\":");
    if (key == std::string::npos)
        return 0;
    return static_cast<std::uint16_t>(std::strtoul(line.c_str() + key + 7, nullptr, 10));
}

}  // namespace

FakeServer::FakeServer(std::string script, std::vector<std::string> args) {
    int in_pipe[2];
    int out_pipe[2];
    // Both pipes are close-on-exec, so the child keeps only the ends dup2 places on fds 0 and 1,
    // which dup2 leaves open across exec.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);

    std::vector<std::string> argv_text{"node", std::string(KILN_TESTS_DIR) + "/fakes/" + script};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // posix_spawnp looks up node on PATH. argv holds pointers into argv_text, which must live
    // until this call returns.
    const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's pipe ends. Afterwards, closing stdin_fd_ is the only thing
    // that gives the child end of input, and the reader sees EOF once the child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    if (rc != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start node: " << std::strerror(rc);
        return;
    }
    reader_ = std::thread([this] { read_output(); });

    std::unique_lock lock(mutex_);
    // Waits up to 15 seconds for the first line or end of output. A first line without a port key
    // also leaves port_ at 0 and fails the test.
    changed_.wait_for(lock, kStartTimeout, [this] { return port_line_seen_ || output_closed_; });
    if (port_ == 0) {
        lock.unlock();
        ADD_FAILURE() << "fake server " << script << " did not announce a port";
        stop();
    }
}

FakeServer::~FakeServer() {
    stop();
}

std::vector<std::string> FakeServer::tls_args() {
    // Clients in this process trust the kit's CA from here on.
    testsupport::trust_test_ca();
    const auto& certs = testsupport::test_certificates();
    return {"--tls", "--cert", certs.server_cert, "--key", certs.server_key};
}

// The child is polled 200 times at 10 ms intervals, about 2 seconds, before SIGKILL. stdin is
// closed before the join, so the reader can finish.
void FakeServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // SIGTERM ends node at once; fall back to SIGKILL if it is wedged.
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
            pid_ = -1;
        }
    }
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (reader_.joinable())
        reader_.join();
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
        stdout_fd_ = -1;
    }
}

// `partial` keeps the bytes after the last newline until more arrive. Bytes that never get a
// newline are not recorded when the output ends.
void FakeServer::read_output() {
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        partial.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, newline);
            partial.erase(0, newline + 1);
            std::lock_guard lock(mutex_);
            if (!port_line_seen_) {
                port_line_seen_ = true;
                port_ = port_from_line(line);
            } else {
                events_.push_back(std::move(line));
            }
            changed_.notify_all();
        }
    }
    std::lock_guard lock(mutex_);
    output_closed_ = true;
    changed_.notify_all();
}

std::string FakeServer::url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> FakeServer::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// The caller must hold mutex_. wait_for_events calls this inside its wait predicate, where the
// lock is already held.
std::size_t FakeServer::count_locked(std::string_view needle) const {
    std::size_t count = 0;
    for (const auto& line : events_) {
        if (line.find(needle) != std::string::npos)
            ++count;
    }
    return count;
}

std::size_t FakeServer::count_events(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    return count_locked(needle);
}

// Returns false when the timeout passes, or when output ends before `count` matching lines have
// arrived.
bool FakeServer::wait_for_events(std::string_view needle, std::size_t count,
                                 std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [&] { return count_locked(needle) >= count || output_closed_; });
    return count_locked(needle) >= count;
}

}  // namespace kiln::test
