#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_response.hpp"

namespace kiln::discord {

// What one response says about Discord's rate limits.
struct RateLimitHeaders {
    std::string bucket;               // "x-ratelimit-bucket"; empty when absent
    std::int32_t remaining = -1;      // "x-ratelimit-remaining"; -1 when absent or not a number
    std::int32_t limit = -1;          // "x-ratelimit-limit"; -1 when absent or not a number
    std::int64_t reset_after_ms = 0;  // "x-ratelimit-reset-after"; 0 when absent or not a number
    // "x-ratelimit-reset" (epoch seconds) in ms; 0 when absent or not a number. Only used to tell
    // which window an answer speaks of: it is the same for every answer of one window.
    std::int64_t window_ms = 0;
    std::int64_t retry_after_ms = 0;  // "retry-after" (or a 429 body's "retry_after"); 0 likewise
    bool global = false;  // "x-ratelimit-global: true", "x-ratelimit-scope: global" or a 429
                          // body with "global": true
};

// Longest wait any header can ask for. Longer values are cut to it, so a corrupt or hostile
// value cannot overflow the time arithmetic or park a client for days.
inline constexpr std::int64_t kMaxRateLimitWaitMs = 6LL * 60 * 60 * 1000;

// Reads the rate-limit headers (names compared ignoring case). The body of a 429 answer is
// consulted only for what its headers lack.
RateLimitHeaders read_rate_limit_headers(const HttpResponse& response);

// A header value of seconds ("2", "1.5", " 0.25 ") as whole milliseconds (truncated), capped at
// kMaxRateLimitWaitMs. Empty, negative, non-finite or malformed values give -1.
std::int64_t parse_seconds_ms(std::string_view text);

// An epoch time in seconds ("1470173023.123") as whole milliseconds; -1 when malformed or
// beyond year 30000.
std::int64_t parse_epoch_ms(std::string_view text);

// A count header ("5", "5.0") truncated to an integer and capped at INT32_MAX; -1 when empty,
// negative or malformed.
std::int32_t parse_count(std::string_view text);

}  // namespace kiln::discord
