#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "runtime/error.hpp"

namespace kiln {

// A child process with pipes to its standard input and output. Owned by one thread at a time.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { close(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `file` with `args` (and `env` added to this process's environment). A program name,
    // argument, or environment name or value holding a NUL byte fails ("Argument 2 contains a NUL
    // byte") before anything starts.
    Error start(const std::string& file, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, bool merge_stderr);
    // Writes line + "\n" (line taken up to its first NUL) in one write.
    bool write_line(std::string_view line);
    // Returns the next complete line of output, if one is available (waits at most
    // min(timeout_ms, 20) ms when nothing is waiting).
    std::optional<std::string> read_line(int timeout_ms);
    // Reads up to length bytes; a negative timeout waits for as long as the child runs.
    std::size_t read_bytes(char* destination, std::size_t length, int timeout_ms);
    bool running();
    // The exit code of a child that ended by itself and was seen to end by running() or
    // read_bytes() (128 + the signal number for a child ended by a signal); none while it runs,
    // after close() terminated it, or before any start.
    std::optional<int> exit_status() const;
    // How the child ended, once running() has seen it end (code and signal -1 before, or when
    // it was ended by close()).
    platform::ExitStatus termination() const { return exit_status_; }
    // Terminates the child if it still runs, reaps it and closes the pipes. Idempotent.
    void close();

    platform::ProcessId pid() const { return pid_; }

  private:
    std::optional<std::string> take_line();
    bool has_process() const { return process_ != platform::kNoProcess; }

    platform::ProcessHandle process_ = platform::kNoProcess;  // none once closed or reaped
    platform::PipeHandle stdin_pipe_ = platform::kNoPipe;
    platform::PipeHandle stdout_pipe_ = platform::kNoPipe;
    platform::ProcessId pid_ = 0;  // keeps its value after close
    bool ended_ = false;
    platform::ExitStatus exit_status_;
    std::string buffer_;
};

// Resolves a program name to a path: names with a directory part must exist; bare names are
// searched through PATH, then in the tools folders next to the executable, in the install folder
// and in the working directory. Returns "" when nothing is found.
std::string resolve_executable(const std::string& name);

}  // namespace kiln
