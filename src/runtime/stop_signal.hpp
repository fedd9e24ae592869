#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kiln {

// A stop request for a thread of its own (a gateway session, a voice connection): the thread
// checks it between steps and sleeps through waits that the request cuts short.
class StopSignal {
  public:
    // Any thread: asks to stop and ends every wait at once.
    void request() {
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        wake_.notify_all();
    }
    // Forgets the request, before the thread starts again.
    void reset() { requested_ = false; }
    bool requested() const { return requested_.load(); }

    // Waits up to `ms` unless a stop is requested; true when stopping.
    bool wait_for(std::int64_t ms) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)),
                       [this] { return requested_.load(); });
        return requested_.load();
    }

  private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace kiln
