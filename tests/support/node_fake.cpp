#include "support/node_fake.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kiln::testsupport {

namespace {

void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

NodeFake::~NodeFake() {
    stop();
}

bool NodeFake::start(const std::string& script, const std::vector<std::string>& args) {
    stop();
    failure_.clear();
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return false;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        failure_ = "pipe failed";
        return false;
    }

    std::string script_path = std::string(KILN_TESTS_DIR) + "/fakes/" + script;
    std::vector<std::string> argv_text = {"node", script_path};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    int spawn_result = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    if (spawn_result != 0) {
        pid_ = -1;
        failure_ = std::string("cannot start node: ") + std::strerror(spawn_result);
        stop();
        return false;
    }

    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{stdout_fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            failure_ = "no port line from " + script + " (got \"" + line + "\")";
            stop();
            return false;
        }
        char buffer[256];
        ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            failure_ = script + " exited before listening (got \"" + line + "\")";
            stop();
            return false;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    line.resize(line.find('\n'));
    if (line.rfind("LISTENING ", 0) != 0) {
        failure_ = "unexpected first line from " + script + ": " + line;
        stop();
        return false;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(10)));
    return true;
}

void NodeFake::stop() {
    close_fd(stdin_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    close_fd(stdout_fd_);
    port_ = 0;
}

}  // namespace kiln::testsupport
