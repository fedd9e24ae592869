#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kiln::discord {

// The time source and the waiting of a RateLimiter, separate so tests can run bucket resets and
// retry periods on a clock of their own instead of sleeping.
class RateLimitClock {
  public:
    virtual ~RateLimitClock() = default;

    // Wall-clock milliseconds since 1970-01-01 UTC (Discord's reset times are wall-clock based).
    virtual std::int64_t now_ms() = 0;

    // Called with `lock` held on the limiter's mutex: releases it and blocks until this clock
    // reaches `deadline_ms` (without a deadline: until `wake` is notified), then re-takes it.
    // Any notification of `wake` may end the wait early, and spurious returns are allowed: the
    // caller checks its condition again after every return.
    virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                      std::optional<std::int64_t> deadline_ms) = 0;
};

// The real clock: the system's wall clock, and condition-variable waits.
std::shared_ptr<RateLimitClock> make_system_rate_limit_clock();

}  // namespace kiln::discord
