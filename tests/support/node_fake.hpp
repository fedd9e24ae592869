#pragma once

// Runs one of the Node.js fake servers of tests/fakes/ as a child process.
//
//   kiln::testsupport::NodeFake server;
//   ASSERT_TRUE(server.start("tls_server.js", {"--cert", c.server_cert, "--key", c.server_key}))
//       << server.failure();
//   connect to 127.0.0.1:server.port() ...
//
// The script must print "LISTENING <port>" as its first line on standard output once it
// accepts connections, and should exit when its standard input closes (the fakes do), so a
// crashed test leaves no server behind. The destructor stops the process (SIGTERM, then waits).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiln::testsupport {

class NodeFake {
  public:
    NodeFake() = default;
    ~NodeFake();
    NodeFake(const NodeFake&) = delete;
    NodeFake& operator=(const NodeFake&) = delete;

    // Starts `node <tests>/fakes/<script> args...` and waits (up to 15 s) for its port line.
    bool start(const std::string& script, const std::vector<std::string>& args = {});
    void stop();

    std::uint16_t port() const { return port_; }
    const std::string& failure() const { return failure_; }

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string failure_;
};

}  // namespace kiln::testsupport
