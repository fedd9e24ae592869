#pragma once

#include <string>

#include <sys/types.h>

#include "core/json.hpp"

namespace kiln::mls_test {

// tests/fakes/dave-mls-driver.js as a child process: the voice gateway's external sender and any
// number of @snazzah/davey group members, driven one JSON line at a time (see the script's head).
class DaveMlsDriver {
  public:
    // Starts `node dave-mls-driver.js`; on failure started() is false and error() says why.
    DaveMlsDriver();
    ~DaveMlsDriver();
    DaveMlsDriver(const DaveMlsDriver&) = delete;
    DaveMlsDriver& operator=(const DaveMlsDriver&) = delete;

    bool started() const { return pid_ > 0 && !external_sender_.empty(); }
    const std::string& error() const { return error_; }
    // The op 25 payload (hex).
    const std::string& external_sender() const { return external_sender_; }

    // Sends one command and returns its answer ({"ok":false,"error":...} on failure, also when
    // the driver does not answer within 30 seconds).
    Json call(const Json& command);

  private:
    bool read_line(std::string& line);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
    std::string external_sender_;
    std::string error_;
};

}  // namespace kiln::mls_test
