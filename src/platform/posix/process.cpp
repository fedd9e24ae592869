// Child processes on POSIX: posix_spawn with argv (never a shell), pipes made close-on-exec so a
// child inherits only its own ends, and waitpid for the end of a child.
//
// Invariants: pipe and process handles are plain descriptors and pids; every child is reaped
// by process_has_ended or terminate_and_reap, so none is left behind as a zombie.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"

extern char** environ;

namespace kiln::platform {

namespace {

int fd_of(PipeHandle pipe) {
    return static_cast<int>(pipe);
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read_end = fds[0];
        write_end = fds[1];
        return true;
    }
    void close_both() {
        close_fd(read_end);
        close_fd(write_end);
    }
};

std::vector<char*> as_c_strings(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

}  // namespace

void close_pipe(PipeHandle& pipe) {
    if (pipe != kNoPipe) {
        ::close(fd_of(pipe));
        pipe = kNoPipe;
    }
}

std::vector<std::string> merged_environment(
    const std::map<std::string, std::string>& env_overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        if (env_overrides.count(name) == 0) {
            entries.push_back(std::move(text));
        }
    }
    for (const auto& [name, value] : env_overrides) {
        std::string entry;
        entry.reserve(name.size() + 1 + value.size());
        entry.append(name).append(1, '=').append(value);
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool start_process(const std::string& application, const std::string& argv0,
                   const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env_overrides, bool merge_stderr,
                   ProcessHandles& out, bool& pipe_failed) {
    pipe_failed = false;
    Pipe input;
    Pipe output;
    if (!input.open() || !output.open()) {
        input.close_both();
        output.close_both();
        pipe_failed = true;
        return false;
    }
    int null_fd = -1;
    if (!merge_stderr) {
        null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.read_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, null_fd >= 0 ? null_fd : output.write_end,
                                     STDERR_FILENO);

    // The child starts with default signal dispositions, even though this process ignores SIGPIPE.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_strings;
    argv_strings.push_back(argv0);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv = as_c_strings(argv_strings);

    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    char** child_env = environ;
    if (!env_overrides.empty()) {
        env_strings = merged_environment(env_overrides);
        envp = as_c_strings(env_strings);
        child_env = envp.data();
    }

    pid_t pid = -1;
    int result =
        posix_spawn(&pid, application.c_str(), &actions, &attributes, argv.data(), child_env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close_fd(input.read_end);
    close_fd(output.write_end);
    close_fd(null_fd);

    if (result != 0) {
        close_fd(input.write_end);
        close_fd(output.read_end);
        return false;
    }
    out.pid = pid;
    out.process = pid;
    out.stdin_pipe = input.write_end;
    out.stdout_pipe = output.read_end;
    return true;
}

long bytes_waiting(PipeHandle pipe) {
    int count = 0;
    if (ioctl(fd_of(pipe), FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

std::ptrdiff_t read_pipe(PipeHandle pipe, char* destination, std::size_t length) {
    return ::read(fd_of(pipe), destination, length);
}

bool process_has_ended(ProcessHandle process) {
    ExitStatus status;
    return process_has_ended(process, status);
}

bool process_has_ended(ProcessHandle process, ExitStatus& status) {
    const auto pid = static_cast<pid_t>(process);
    int raw = 0;
    pid_t result = waitpid(pid, &raw, WNOHANG);
    if (result == pid) {
        if (WIFEXITED(raw)) {
            status.code = WEXITSTATUS(raw);
        } else if (WIFSIGNALED(raw)) {
            status.signal = WTERMSIG(raw);
        }
        return true;
    }
    return result < 0 && errno == ECHILD;
}

void terminate_and_reap(ProcessHandle process) {
    const auto pid = static_cast<pid_t>(process);
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string executable_file_name(const std::string& name) {
    return name;
}

std::string search_path(const std::string& name) {
    if (name.empty() || has_directory_part(name)) {
        return {};
    }
    std::string path = get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // An empty PATH entry means the current directory.
        const std::string directory = end > start ? path.substr(start, end - start) : ".";
        std::string candidate = join_path(directory, name);
        if (is_executable_file(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool write_all(PipeHandle pipe, const char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd_of(pipe), data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace kiln::platform
