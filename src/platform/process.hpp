#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace kiln::platform {

// A started child with the parent's ends of its standard input and output pipes.
struct ProcessHandles {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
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
long bytes_waiting(int fd);

// Non-blocking check; reaps the child when it has ended (then `pid` must not be used again).
bool process_has_ended(pid_t pid);
// Kills the child and waits for it, so no zombie is left behind.
void terminate_and_reap(pid_t pid);

// Looks a bare program name up through PATH; returns the executable's path or "".
std::string search_path(const std::string& name);

// Writes the whole buffer to a file descriptor (retrying short writes); false on failure.
bool write_all(int fd, const char* data, size_t length);

void close_fd(int& fd);

}  // namespace kiln::platform
