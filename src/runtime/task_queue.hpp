#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kiln {

using Task = std::function<void()>;

// A closable FIFO of tasks with a blocking pop. Pushing wakes one waiter; closing and explicit
// wake-ups wake all.
class TaskQueue {
  public:
    void push(Task task);
    bool try_pop(Task& out);
    // Waits until a task is available, the queue is closed, a wake-up arrives or timeout_ms
    // passes (negative waits without limit, 0 does not wait). Returns false when nothing was taken.
    bool wait_pop(Task& out, long long timeout_ms);
    bool empty() const;
    void close();
    bool closed() const;
    void wake_all();

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    bool closed_ = false;
    unsigned long long wake_generation_ = 0;
};

}  // namespace kiln
