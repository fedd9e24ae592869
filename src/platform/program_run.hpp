#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kiln::platform {

// Runs `application` with argv = {argv0, args...} (no shell) on this process's terminal: the
// child inherits standard input, output and error. Waits for it to end. Returns its exit code,
// 128 + the signal number when a signal ended it, or -1 when it could not be started.
int run_attached(const std::string& application, const std::string& argv0,
                 const std::vector<std::string>& args);

// The end of a program run by run_captured.
struct CapturedRun {
    bool started = false;
    bool timed_out = false;  // still running after the timeout, so it was killed
    int exit_code = -1;      // as run_attached reports it
    std::string output;      // standard output (and error when merged), up to the limit
};

// Runs `application` with argv = {argv0, args...} (no shell), standard input empty, and collects
// its standard output, with standard error merged into it or discarded. Kills it after
// `timeout_ms`. Output past `max_output` bytes is read and dropped.
CapturedRun run_captured(const std::string& application, const std::string& argv0,
                         const std::vector<std::string>& args, int timeout_ms,
                         std::size_t max_output, bool merge_errors);

}  // namespace kiln::platform
