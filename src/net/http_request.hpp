#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/cancellation.hpp"
#include "runtime/error.hpp"

namespace kiln {

class HttpBodySink;

// Default bound of a response body held in memory (attachments and downloads fit).
constexpr std::size_t kDefaultMaxHttpBody = 256 * 1024 * 1024;

// Called while a response body arrives: (bytes received so far, total expected or -1).
using HttpProgress = std::function<void(std::int64_t received, std::int64_t total)>;

// One HTTP request as handed to HttpClient::execute.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Extra request headers, sent in byte order of their names, byte for byte.
    std::map<std::string, std::string> headers;
    std::string body;
    // Connect-phase send/receive timeout and read timeout.
    std::int32_t timeout_ms = 20000;
    // Largest response body accepted; a longer one fails with "HTTP response body exceeds N
    // bytes" (cause BodyTooLarge) as soon as it is announced or has arrived that far, and is not
    // requested again.
    std::size_t max_body_bytes = kDefaultMaxHttpBody;
    HttpProgress on_progress;
    // When set, cancelling it from another thread ends the request at once: the connection in
    // use is closed, nothing is retried or followed, and the request fails with "HTTP request
    // cancelled" (cause Cancelled).
    std::shared_ptr<Cancellation> cancellation;

    // When set (not owned), the body is handed to it instead of being kept in the response.
    HttpBodySink* body_sink = nullptr;

    // When set, asked before each redirect is followed, with the absolute URL of the next hop:
    // an error it returns ends the request with that error, and nothing is sent to that URL.
    std::function<Error(const std::string& next_url)> redirect_check;
};

}  // namespace kiln
