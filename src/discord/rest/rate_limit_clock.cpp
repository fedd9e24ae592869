#include "discord/rest/rate_limit_clock.hpp"

#include <chrono>

#include "platform/clock.hpp"

namespace kiln::discord {
namespace {

class SystemRateLimitClock final : public RateLimitClock {
  public:
    std::int64_t now_ms() override { return platform::wall_clock_ms(); }

    void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
              std::optional<std::int64_t> deadline_ms) override {
        if (!deadline_ms) {
            wake.wait(lock);
            return;
        }
        // A relative wait on the steady clock: a wall-clock step while waiting cannot stretch
        // it, and the caller recomputes the remaining time from the wall clock afterwards.
        const std::int64_t left = *deadline_ms - now_ms();
        if (left > 0)
            wake.wait_for(lock, std::chrono::milliseconds(left));
    }
};

}  // namespace

std::shared_ptr<RateLimitClock> make_system_rate_limit_clock() {
    return std::make_shared<SystemRateLimitClock>();
}

}  // namespace kiln::discord
