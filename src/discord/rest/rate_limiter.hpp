#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "discord/rest/rate_limit_clock.hpp"
#include "discord/rest/rate_limit_headers.hpp"
#include "discord/rest/route.hpp"
#include "net/http_response.hpp"

namespace kiln::discord {

// A client's view of Discord's REST rate limits, shared by all REST requests of that client
// (any number of threads at once).
//
// Before a request, `acquire` waits while the global limit or the route's bucket is known to be
// exhausted and then reserves one request of the bucket, so requests started in parallel do not
// overrun it. After the answer, `update` learns bucket ids, remaining counts, reset times and
// 429s from the headers and gives the reservation back. Routes that never had an answer carrying
// rate-limit headers are not held back (only the global limit applies to them).
//
// Waits can be interrupted (a client that logs out must not keep a worker asleep for a long
// retry period): after `interrupt`, waiting and later acquires that would have to wait fail at
// once, while requests that may go right away still go; `resume` allows waiting again.
class RateLimiter {
  public:
    // Permission to send one request, from `acquire`. Holds the bucket reservation until it is
    // handed to `update`, or until it is destroyed (a request that got no answer). A permit must
    // not outlive its limiter.
    class Permit {
      public:
        Permit() = default;
        Permit(Permit&& other) noexcept;
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit();

        // False when the wait was interrupted: the request must not be sent.
        explicit operator bool() const { return granted_; }
        const Route& route() const { return route_; }

      private:
        friend class RateLimiter;
        void release();

        RateLimiter* limiter_ = nullptr;
        Route route_;
        std::string reserved_key_;  // bucket holding the reservation; empty when none
        bool granted_ = false;
    };

    // Extra time added to every wait, for clock skew between us and Discord.
    static constexpr std::int64_t kWaitMarginMs = 25;

    RateLimiter();
    explicit RateLimiter(std::shared_ptr<RateLimitClock> clock);
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Blocks until a request of `method` and `path` (an API path or absolute URL) may be sent.
    Permit acquire(std::string_view method, std::string_view path);

    // Learns from the answer to the request `permit` was granted for and releases its
    // reservation.
    void update(Permit& permit, const HttpResponse& response);

    // Leaves rate limiting to a REST proxy in front of Discord that limits all of a bot's
    // processes centrally: from now on no request waits for a bucket or reserves one, and only
    // the retry period of a 429 that still arrives is waited out before the next request of that
    // bucket (or of any bucket, for a global 429).
    void leave_limits_to_proxy();
    bool limits_left_to_proxy() const;

    // Ends every wait in progress (those acquires fail) and makes later acquires that would
    // have to wait fail at once, until resume().
    void interrupt();
    void resume();

    // Diagnostics for tests: wall-clock ms before which no request starts, and the number of
    // bucket states kept.
    std::int64_t global_until() const;
    std::size_t bucket_count() const;

    // Bucket states are swept of idle entries (no reservation, window over) once there are more
    // than this many, at most every kSweepIntervalMs, so maps stay bounded over long runs.
    static constexpr std::size_t kSweepThreshold = 256;
    static constexpr std::int64_t kSweepIntervalMs = 30'000;

    // Answers whose "x-ratelimit-reset" values differ by at most this much speak of one window.
    static constexpr std::int64_t kSameWindowMs = 50;

  private:
    struct BucketState {
        // Requests we may still start in the current window: what Discord last reported, less
        // the reservations made since. -1 while nothing is known (no limiting).
        std::int32_t remaining = -1;
        std::int32_t limit = -1;     // requests per window, -1 unknown
        std::int64_t reset_at = 0;   // wall-clock ms when the window ends, 0 unknown
        std::int32_t in_flight = 0;  // reservations not yet answered
        std::int64_t window = 0;     // "x-ratelimit-reset" of the newest window heard of, 0 unknown
    };

    std::string bucket_key_locked(const Route& route) const;
    BucketState* find_bucket_locked(const std::string& key);
    void release_locked(Permit& permit);
    void release(Permit& permit);
    void sweep_locked(std::int64_t now);
    static void learn_counts(BucketState& bucket, const RateLimitHeaders& headers,
                             std::int64_t now);

    std::shared_ptr<RateLimitClock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, std::string> route_buckets_;
    std::unordered_map<std::string, BucketState> buckets_;
    std::int64_t global_until_ = 0;
    std::int64_t next_sweep_at_ = 0;
    bool interrupted_ = false;
    bool left_to_proxy_ = false;
};

}  // namespace kiln::discord
