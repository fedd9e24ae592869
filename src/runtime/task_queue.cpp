#include "runtime/task_queue.hpp"

#include <chrono>

namespace kiln {

void TaskQueue::push(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;  // the task is destroyed without running
        }
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

bool TaskQueue::try_pop(Task& out) {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) {
        return false;
    }
    out = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

bool TaskQueue::wait_pop(Task& out, long long timeout_ms) {
    std::unique_lock lock(mutex_);
    const auto generation = wake_generation_;
    auto ready = [&] { return !tasks_.empty() || closed_ || wake_generation_ != generation; };
    if (timeout_ms < 0) {
        ready_.wait(lock, ready);
    } else if (timeout_ms > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        ready_.wait_until(lock, deadline, ready);
    }
    if (tasks_.empty()) {
        return false;
    }
    out = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
}

bool TaskQueue::empty() const {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
}

void TaskQueue::close() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
    ready_.notify_all();
    // Queued tasks are discarded without running; destroyed outside the lock.
}

bool TaskQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void TaskQueue::wake_all() {
    {
        std::lock_guard lock(mutex_);
        ++wake_generation_;
    }
    ready_.notify_all();
}

}  // namespace kiln
