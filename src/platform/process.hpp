#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiln::platform {

// The number the system gives a process.
using ProcessId = std::int64_t;
// The system's handle of a started child process, and of one end of a pipe.
using ProcessHandle = std::intptr_t;
using PipeHandle = std::intptr_t;
inline constexpr ProcessHandle kNoProcess = -1;
inline constexpr PipeHandle kNoPipe = -1;

// A started child with the parent's ends of its standard input and output pipes.
struct ProcessHandles {
    ProcessId pid = -1;
    ProcessHandle process = kNoProcess;
    PipeHandle stdin_pipe = kNoPipe;
    PipeHandle stdout_pipe = kNoPipe;
};

// Starts `application` with argv = {argv0, args...}, standard input and output connected to new
// pipes and standard error merged into the output pipe or sent to /dev/null. `env_overrides`
// replaces or adds variables on top of the parent's environment (empty: inherit unchanged).
// No shell is involved. Returns false when pipes or the process cannot be created; `pipe_failed`
// tells which.
bool start_process(const std::string& application, const std::string& argv0,
                   const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env_overrides, bool merge_stderr,
                   ProcessHandles& out, bool& pipe_failed);

// Builds the child's environment: the parent's entries whose names are not overridden, then the
// overrides in ascending name order.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::string>& env_overrides);

// Bytes that can be read from a pipe without blocking, or -1 when the query fails.
long bytes_waiting(PipeHandle pipe);

// One read of up to `length` bytes from a pipe: the count, 0 at its end, or -1 on failure.
std::ptrdiff_t read_pipe(PipeHandle pipe, char* destination, std::size_t length);

// Writes the whole buffer to a pipe (retrying short writes); false on failure.
bool write_all(PipeHandle pipe, const char* data, std::size_t length);

void close_pipe(PipeHandle& pipe);

// How a child ended: its exit code, or the signal that ended it (-1 where not known).
struct ExitStatus {
    int code = -1;
    int signal = -1;
};

// Non-blocking check; reaps the child when it has ended (then `process` must not be used again).
bool process_has_ended(ProcessHandle process);
// The same, filling `status` when the child has ended.
bool process_has_ended(ProcessHandle process, ExitStatus& status);
// Kills the child and waits for it, so no zombie is left behind.
void terminate_and_reap(ProcessHandle process);

// The file name of the program `name` as the system names executables: unchanged here; with
// ".exe" added where executables carry it, unless `name` has an extension.
std::string executable_file_name(const std::string& name);

// Looks a bare program name up through PATH; returns the executable's path or "".
std::string search_path(const std::string& name);

}  // namespace kiln::platform
