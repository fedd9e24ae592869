#pragma once

#include <cstdint>
#include <string>

namespace kiln {

// Error kinds carried in Error::code.
enum ErrorCode : std::int32_t {
    kErrNone = 0,
    kErrRuntime = 1,
    kErrNetwork = 2,
    kErrHttp = 3,
    kErrWebSocket = 4,
    kErrJson = 5,
    kErrLua = 6,
    kErrDiscord = 7,
    kErrInvalid = 9,
    kErrIo = 10,
};

// The result of every fallible operation. Code 0 means success.
struct Error {
    std::int32_t code = 0;
    std::string module;
    std::string function;
    std::string message;
    std::string traceback;

    Error() = default;
    Error(std::int32_t code, std::string module, std::string function, std::string message,
          std::string traceback = {});

    bool ok() const { return code == 0; }
    explicit operator bool() const { return code != 0; }

    // The runtime error block shown to users; empty for success.
    std::string format() const;
};

}  // namespace kiln
