#include "runtime/event_loop.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

#include "platform/clock.hpp"
#include "runtime/log.hpp"

namespace kiln {

namespace {

constexpr std::int64_t kIdleWaitMs = 250;
// The longest single wait; the loop recomputes its deadline after each one.
constexpr std::int64_t kMaxWaitMs = 60 * 60 * 1000;

// now + interval without overflowing: a delay of math.maxinteger means "never", not "now".
std::int64_t due_time(std::int64_t now, std::int64_t interval) {
    std::int64_t due = 0;
    if (__builtin_add_overflow(now, interval, &due)) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return due;
}

}  // namespace

void EventLoop::set_clock(std::function<std::int64_t()> clock) {
    clock_ = std::move(clock);
}

std::int64_t EventLoop::now() const {
    return clock_ ? clock_() : platform::wall_clock_ms();
}

void EventLoop::post(Task task) {
    queue_.push(std::move(task));
}

EventLoop::TimerId EventLoop::add_timer(std::int64_t delay_ms, bool repeat, Task task) {
    std::int64_t interval = delay_ms;
    if (repeat) {
        interval = interval <= 0 ? 1 : interval;
    } else {
        interval = interval < 0 ? 0 : interval;
    }
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        std::int64_t due = due_time(now(), interval);
        // Equal due times keep insertion order: multimap inserts after existing equal keys.
        timers_.emplace(due, Timer{id, interval, repeat, std::move(task)});
        timer_index_[id] = due;
    }
    queue_.wake_all();
    return id;
}

bool EventLoop::cancel_timer(TimerId id) {
    Task removed;
    {
        std::lock_guard lock(mutex_);
        auto indexed = timer_index_.find(id);
        if (indexed == timer_index_.end()) {
            return false;
        }
        auto [first, last] = timers_.equal_range(indexed->second);
        for (auto it = first; it != last; ++it) {
            if (it->second.id == id) {
                removed = std::move(it->second.task);
                timers_.erase(it);
                break;
            }
        }
        timer_index_.erase(indexed);
    }
    return true;  // the task is destroyed here, outside the lock
}

bool EventLoop::has_work() const {
    std::lock_guard lock(mutex_);
    return !timers_.empty() || !queue_.empty();
}

void EventLoop::run_task(Task& task) {
    try {
        task();
    } catch (const std::exception& error) {
        logger().error("scheduler", error.what());
    }
}

void EventLoop::run_due_timers() {
    const std::int64_t current = now();
    std::vector<Task> batch;
    {
        std::lock_guard lock(mutex_);
        while (!timers_.empty() && timers_.begin()->first <= current) {
            auto node = timers_.extract(timers_.begin());
            Timer& timer = node.mapped();
            timer_index_.erase(timer.id);
            if (timer.repeat) {
                std::int64_t due = due_time(current, timer.interval);
                timers_.emplace(due, Timer{timer.id, timer.interval, true, timer.task});
                timer_index_[timer.id] = due;
            }
            batch.push_back(std::move(timer.task));
        }
    }
    for (auto& task : batch) {
        run_task(task);
    }
}

std::int64_t EventLoop::next_wait_ms() const {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) {
        return kIdleWaitMs;
    }
    std::int64_t wait = timers_.begin()->first - now();
    return std::clamp<std::int64_t>(wait, 0, kMaxWaitMs);
}

void EventLoop::run(const std::function<bool()>& keep_alive) {
    running_ = true;
    stop_requested_ = false;
    for (;;) {
        if (stop_requested_)
            break;
        run_due_timers();
        Task task;
        while (queue_.try_pop(task)) {
            run_task(task);
            task = nullptr;
        }
        if (stop_requested_)
            break;
        if (!has_work() && !(keep_alive && keep_alive()))
            break;
        if (queue_.wait_pop(task, next_wait_ms())) {
            run_task(task);
        }
    }
    running_ = false;
}

void EventLoop::stop() {
    stop_requested_ = true;
    queue_.wake_all();
}

void EventLoop::shutdown() {
    stop_requested_ = true;
    queue_.wake_all();
    queue_.close();
    std::multimap<std::int64_t, Timer> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(timers_);
        timer_index_.clear();
    }
}

}  // namespace kiln
