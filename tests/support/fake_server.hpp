#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace kiln::test {

// A fake server from tests/fakes/, run as `node <script> <args...>` for the lifetime of this
// object. The script announces its port as the first JSON line on standard output; every later
// line is an event (a request it received, a message, a close frame) that tests can inspect.
// The child is terminated in the destructor; it also exits by itself when our end of its
// standard input closes, so a crashing test leaves no server behind.
class FakeServer {
  public:
    // `script` is a file name under tests/fakes/. Starting fails the current test (with a
    // message) when node cannot be run or no port line arrives in time.
    FakeServer(std::string script, std::vector<std::string> args);
    ~FakeServer();

    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Arguments that start a script with TLS on, using the test certificate kit's server
    // certificate (valid for 127.0.0.1, localhost and ::1). Also makes this process trust the
    // kit's CA.
    static std::vector<std::string> tls_args();

    bool started() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }

    // "scheme://127.0.0.1:port" + path.
    std::string url(std::string_view scheme, std::string_view path) const;

    // Event lines printed so far, in order.
    std::vector<std::string> events() const;
    // Number of event lines containing `needle`.
    std::size_t count_events(std::string_view needle) const;
    // Waits until at least `count` event lines contain `needle`; false on timeout.
    bool wait_for_events(std::string_view needle, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    void read_output();
    std::size_t count_locked(std::string_view needle) const;
    void stop();

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> events_;
    bool port_line_seen_ = false;
    bool output_closed_ = false;
};

}  // namespace kiln::test
