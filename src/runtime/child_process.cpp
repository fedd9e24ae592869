#include "runtime/child_process.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "setup/install_layout.hpp"

namespace kiln {

namespace {

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

Error start_error(std::string message) {
    return Error(kErrRuntime, "runtime", "ChildProcess.start", std::move(message));
}

// The program, its arguments and its environment reach the system as C strings, which end at
// the first NUL byte: a text holding one would be cut short silently, so it is refused instead.
Error check_no_nul_bytes(const std::string& file, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
    if (has_nul(file))
        return start_error("The program name contains a NUL byte");
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (has_nul(args[i]))
            return start_error("Argument " + std::to_string(i + 1) + " contains a NUL byte");
    }
    for (const auto& [name, value] : env) {
        if (has_nul(name) || has_nul(value))
            return start_error("Environment variable " + name.substr(0, name.find('\0')) +
                               " contains a NUL byte");
    }
    return {};
}

}  // namespace

std::string resolve_executable(const std::string& name) {
    if (name.empty()) {
        return {};
    }
    if (platform::has_directory_part(name)) {
        return platform::path_exists(name) ? name : std::string();
    }
    if (std::string found = platform::search_path(name); !found.empty()) {
        return found;
    }
    std::string candidate = platform::executable_file_name(name);
    const std::string folders[] = {
        platform::join_path(platform::parent_path(platform::executable_path()), "tools"),
        setup::tools_dir(),
        platform::join_path(platform::current_directory(), "tools"),
    };
    for (const auto& folder : folders) {
        if (folder.empty()) {
            continue;  // no install folder
        }
        std::string path = platform::join_path(folder, candidate);
        if (platform::is_regular_file(path)) {
            return path;
        }
    }
    return {};
}

Error ChildProcess::start(const std::string& file, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, bool merge_stderr) {
    close();
    if (Error error = check_no_nul_bytes(file, args, env))
        return error;
    std::string application = resolve_executable(file);
    if (application.empty()) {
        application = file;
    }
    platform::ProcessHandles handles;
    bool pipe_failed = false;
    if (!platform::start_process(application, file, args, env, merge_stderr, handles,
                                 pipe_failed)) {
        return Error(kErrRuntime, "runtime", "ChildProcess.start",
                     pipe_failed ? "CreatePipe failed" : "CreateProcess failed");
    }
    process_ = handles.process;
    pid_ = handles.pid;
    stdin_pipe_ = handles.stdin_pipe;
    stdout_pipe_ = handles.stdout_pipe;
    ended_ = false;
    exit_status_ = {};
    buffer_.clear();
    return {};
}

bool ChildProcess::write_line(std::string_view line) {
    if (stdin_pipe_ == platform::kNoPipe) {
        return false;
    }
    std::string data(line.substr(0, line.find('\0')));
    data += '\n';
    return platform::write_all(stdin_pipe_, data.data(), data.size());
}

std::optional<std::string> ChildProcess::take_line() {
    size_t newline = buffer_.find('\n');
    if (newline == std::string::npos) {
        return std::nullopt;
    }
    std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::optional<std::string> ChildProcess::read_line(int timeout_ms) {
    if (stdout_pipe_ == platform::kNoPipe) {
        return std::nullopt;
    }
    if (auto line = take_line()) {
        return line;
    }
    long waiting = platform::bytes_waiting(stdout_pipe_);
    if (waiting < 0) {
        return std::nullopt;
    }
    if (waiting == 0) {
        if (timeout_ms > 0) {
            sleep_ms(timeout_ms < 20 ? timeout_ms : 20);
        }
        return std::nullopt;
    }
    size_t old_size = buffer_.size();
    buffer_.resize(old_size + static_cast<size_t>(waiting));
    const std::ptrdiff_t count =
        platform::read_pipe(stdout_pipe_, buffer_.data() + old_size, static_cast<size_t>(waiting));
    buffer_.resize(old_size + (count > 0 ? static_cast<size_t>(count) : 0));
    if (count <= 0) {
        return std::nullopt;
    }
    return take_line();
}

std::size_t ChildProcess::read_bytes(char* destination, std::size_t length, int timeout_ms) {
    if (stdout_pipe_ == platform::kNoPipe || destination == nullptr || length == 0) {
        return 0;
    }
    std::size_t delivered = std::min(length, buffer_.size());
    std::memcpy(destination, buffer_.data(), delivered);
    buffer_.erase(0, delivered);

    const auto start = std::chrono::steady_clock::now();
    while (delivered < length) {
        long waiting = platform::bytes_waiting(stdout_pipe_);
        if (waiting < 0) {
            break;
        }
        if (waiting > 0) {
            std::size_t wanted = std::min(static_cast<std::size_t>(waiting), length - delivered);
            const std::ptrdiff_t count =
                platform::read_pipe(stdout_pipe_, destination + delivered, wanted);
            if (count <= 0) {
                break;
            }
            delivered += static_cast<std::size_t>(count);
            continue;
        }
        if (!running()) {
            // Everything the child wrote before it ended is in the pipe by now: take it too,
            // or bytes that arrived between the two checks above would be lost.
            if (platform::bytes_waiting(stdout_pipe_) > 0) {
                continue;
            }
            break;
        }
        if (timeout_ms >= 0) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
            if (elapsed >= timeout_ms) {
                break;
            }
        }
        sleep_ms(1);
    }
    return delivered;
}

bool ChildProcess::running() {
    if (!has_process() || ended_) {
        return false;
    }
    if (platform::process_has_ended(process_, exit_status_)) {
        ended_ = true;  // reaped: the pid must not be signalled any more
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::exit_status() const {
    if (exit_status_.code >= 0) {
        return exit_status_.code;
    }
    if (exit_status_.signal >= 0) {
        return 128 + exit_status_.signal;
    }
    return std::nullopt;
}

void ChildProcess::close() {
    std::string().swap(buffer_);  // frees the buffer: a collected userdata keeps no heap memory
    if (has_process() && !ended_) {
        platform::terminate_and_reap(process_);
    }
    process_ = platform::kNoProcess;
    ended_ = false;
    platform::close_pipe(stdin_pipe_);
    platform::close_pipe(stdout_pipe_);
}

}  // namespace kiln
