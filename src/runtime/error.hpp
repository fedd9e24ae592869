#pragma once

#include <cstdint>
#include <string>
#include <utility>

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

// Why an operation failed, for the failures that callers handle differently from the rest. The
// message stays the text shown to users; callers test the cause, never the text.
enum class ErrorCause : std::uint8_t {
    Unspecified = 0,
    // A receive, send or connect timeout expired. After a receive timeout the connection is
    // still usable.
    TimedOut,
    // The work was called off from another thread (the runtime is shutting down); nothing was
    // retried after it.
    Cancelled,
    // A response body would have exceeded the largest size the caller accepts.
    BodyTooLarge,

    // What was received was refused by its consumer (for example a download that is larger than
    // announced): repeating the request would not help.
    Rejected,
};

// The result of every fallible operation. Code 0 means success.
struct Error {
    std::int32_t code = 0;
    std::string module;
    std::string function;
    std::string message;
    std::string traceback;
    ErrorCause cause = ErrorCause::Unspecified;

    Error() = default;
    Error(std::int32_t code, std::string module, std::string function, std::string message,
          std::string traceback = {});

    bool ok() const { return code == 0; }
    explicit operator bool() const { return code != 0; }
    bool timed_out() const { return cause == ErrorCause::TimedOut; }
    bool cancelled() const { return cause == ErrorCause::Cancelled; }

    // This error with `cause` set, for the place where the failure happens.
    Error with_cause(ErrorCause new_cause) && {
        cause = new_cause;
        return std::move(*this);
    }

    // The runtime error block shown to users; empty for success.
    std::string format() const;
};

}  // namespace kiln
