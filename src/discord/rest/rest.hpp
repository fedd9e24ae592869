#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/cancellation.hpp"
#include "discord/rest/api_base.hpp"
#include "discord/rest/rate_limiter.hpp"
#include "net/http_response.hpp"
#include "runtime/error.hpp"

namespace kiln::discord {

// Authenticated calls of the Discord REST API for one bot. A small value (token, shared rate
// limiter, API base): the client handle keeps one and gives each worker-thread request its own
// copy, so a later login never changes a request already running. `request` keeps no state and
// may run on any number of threads at once.
class Rest {
  public:
    // Tries per request while Discord answers 429 (the limiter waits out each retry period).
    static constexpr int kMaxRateLimitedAttempts = 3;

    // The API base from the environment (api_base): when KILN_DISCORD_API is set but unusable,
    // every request fails with that error (base_error()) and nothing is sent. `limiter` may be
    // null (no rate limiting, for tools and tests). With KILN_DISCORD_RATE_LIMIT=off and
    // KILN_DISCORD_API set, the limiter leaves the limits to that proxy
    // (rate_limits_left_to_proxy).
    explicit Rest(std::shared_ptr<RateLimiter> limiter);
    Rest(std::shared_ptr<RateLimiter> limiter, std::string base);
    Rest(std::string token, std::shared_ptr<RateLimiter> limiter, std::string base);

    void set_token(std::string token) { token_ = std::move(token); }
    bool has_token() const { return !token_.empty(); }
    const std::string& base() const { return base_; }
    // Why the API base from the environment cannot be used; empty when it can.
    const Error& base_error() const { return base_error_; }
    const std::shared_ptr<RateLimiter>& limiter() const { return limiter_; }
    // Per-attempt network timeout; 20000 ms unless changed.
    void set_timeout_ms(std::int32_t timeout_ms) { timeout_ms_ = timeout_ms; }
    // Cancelling it from another thread ends a request in progress at once (see HttpRequest).
    void set_cancellation(std::shared_ptr<Cancellation> cancellation) {
        cancellation_ = std::move(cancellation);
    }

    // Performs `method` on `path` (an API path such as "/channels/1/messages", or an absolute
    // http(s) URL) with `body` and `content_type` (empty: "application/json" for a non-empty
    // body). A string "_reason" member of a JSON object body is sent as the audit-log reason.
    //
    // The bot token goes only to the API base's origin (scheme, host and port); a URL elsewhere
    // is requested without it and outside the rate limiter. On failure `error` is set (module
    // "discord", function "Rest.request") and the response holds whatever was received.
    HttpResponse request(std::string_view method, std::string_view path, std::string body,
                         std::string_view content_type, Error& error) const;

  private:
    std::string token_;
    std::shared_ptr<RateLimiter> limiter_;
    std::string base_;
    Error base_error_;
    std::int32_t timeout_ms_ = 20000;
    std::shared_ptr<Cancellation> cancellation_;
};

}  // namespace kiln::discord
