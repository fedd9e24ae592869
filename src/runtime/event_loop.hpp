#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "runtime/task_queue.hpp"

namespace kiln {

// The main thread's loop: runs due timers and tasks posted from any thread, and decides when the
// program has nothing left to wait for. Only tasks run by this loop touch the Lua state.
class EventLoop {
  public:
    using TimerId = std::uint64_t;

    // Queues a task for the main thread; dropped when the loop has shut down.
    void post(Task task);

    TimerId add_timer(std::int64_t delay_ms, bool repeat, Task task);
    bool cancel_timer(TimerId id);
    bool has_work() const;

    // Main thread only. Runs until stop() or until there are no timers, no tasks and the
    // keep_alive predicate (may be empty) is false.
    void run(const std::function<bool()>& keep_alive);
    void stop();
    void shutdown();

    bool running() const { return running_.load(); }

    // Clock seam for tests; defaults to the wall clock in milliseconds.
    void set_clock(std::function<std::int64_t()> clock);

  private:
    struct Timer {
        TimerId id = 0;
        std::int64_t interval = 0;
        bool repeat = false;
        Task task;
    };

    std::int64_t now() const;
    void run_due_timers();
    std::int64_t next_wait_ms() const;
    static void run_task(Task& task);

    mutable std::mutex mutex_;
    TaskQueue queue_;
    std::multimap<std::int64_t, Timer> timers_;
    std::map<TimerId, std::int64_t> timer_index_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_requested_{false};
    TimerId next_id_ = 1;
    std::function<std::int64_t()> clock_;
};

}  // namespace kiln
