#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "discord/rest/rate_limit_clock.hpp"

namespace kiln::test {

inline constexpr std::int64_t kClockStart = 1'700'000'000'000;

// A clock for single-threaded tests: a wait returns at once, moving the time to its deadline
// and recording how long it would have slept. A wait without a deadline (for answers of other
// threads) cannot end in a single thread and throws.
class StepClock final : public discord::RateLimitClock {
  public:
    std::int64_t now_ms() override { return now_.load(); }

    void wait(std::unique_lock<std::mutex>&, std::condition_variable&,
              std::optional<std::int64_t> deadline_ms) override {
        if (!deadline_ms)
            throw std::logic_error("untimed rate-limit wait in a single-threaded test");
        const std::int64_t now = now_.load();
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(*deadline_ms - now);
        }
        if (*deadline_ms > now)
            now_.store(*deadline_ms);
    }

    void advance(std::int64_t ms) { now_ += ms; }
    std::vector<std::int64_t> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sleeps_.clear();
    }

  private:
    std::atomic<std::int64_t> now_{kClockStart};
    mutable std::mutex mutex_;
    std::vector<std::int64_t> sleeps_;
};

// A clock for multi-threaded tests: time moves only through advance(); waits block (checking
// every couple of milliseconds of real time) until they are notified or the test moves the
// time past their deadline.
class ManualClock final : public discord::RateLimitClock {
  public:
    std::int64_t now_ms() override { return now_.load(); }

    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
              std::optional<std::int64_t>) override {
        ++waits_;
        wake.wait_for(lock, std::chrono::milliseconds(2));
    }

    void advance(std::int64_t ms) { now_ += ms; }
    // Number of wait calls so far (a thread that is held back keeps adding to it).
    std::int64_t waits() const { return waits_.load(); }

  private:
    std::atomic<std::int64_t> now_{kClockStart};
    std::atomic<std::int64_t> waits_{0};
};

}  // namespace kiln::test
