// Programs run to their end on POSIX: posix_spawn with argv (never a shell) and waitpid for the
// exit status.
//
// Invariants: every started child is waited for before these functions return (killed first
// when it outlives its timeout), so none is left behind as a zombie; the only descriptors a child
// inherits are its standard streams.
#include "platform/program_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace kiln::platform {

namespace {

std::vector<char*> argv_of(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The child starts with the default SIGPIPE disposition, even though this process ignores it.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return exit_code_of(status);
}

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the child's output until it closes or the deadline passes; false on the deadline.
bool collect_output(int fd, Clock::time_point deadline, std::size_t max_output,
                    std::string& output) {
    char buffer[16384];
    for (;;) {
        const int wait_ms = milliseconds_until(deadline);
        if (wait_ms == 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, wait_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return false;  // the deadline passed
        }
        if (ready < 0) {
            return true;  // nothing more can be read
        }
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return true;
        }
        const auto room = max_output - std::min(max_output, output.size());
        output.append(buffer, std::min(room, static_cast<std::size_t>(count)));
    }
}

// Waits for the child's end until the deadline; false when it is still running then.
bool wait_until(pid_t pid, Clock::time_point deadline, int& exit_code) {
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid) {
            exit_code = exit_code_of(status);
            return true;
        }
        if (result < 0 && errno != EINTR) {
            exit_code = -1;
            return true;
        }
        if (milliseconds_until(deadline) == 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int run_attached(const std::string& application, const std::string& argv0,
                 const std::vector<std::string>& args) {
    std::vector<std::string> strings{argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(strings);
    SpawnAttributes attributes;
    pid_t pid = -1;
    if (posix_spawn(&pid, application.c_str(), nullptr, attributes.get(), argv.data(), environ) !=
        0) {
        return -1;
    }
    return wait_for(pid);
}

CapturedRun run_captured(const std::string& application, const std::string& argv0,
                         const std::vector<std::string>& args, int timeout_ms,
                         std::size_t max_output, bool merge_errors) {
    CapturedRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (merge_errors) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> strings{argv0};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(strings);
    SpawnAttributes attributes;
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, application.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return run;
    }
    run.started = true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const bool output_ended = collect_output(fds[0], deadline, max_output, run.output);
    close(fds[0]);
    if (!output_ended || !wait_until(pid, deadline, run.exit_code)) {
        kill(pid, SIGKILL);
        run.timed_out = true;
        run.exit_code = wait_for(pid);
    }
    return run;
}

}  // namespace kiln::platform
