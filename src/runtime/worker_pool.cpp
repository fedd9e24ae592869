// The worker pool: a fixed set of threads taking blocking jobs from one queue in order.
//
// Invariants: a job runs at most once, on one worker, outside the lock; no job starts while the
// pool is held or stopping; shutdown() destroys the queued jobs without running them (outside
// the lock, since a job's captures may do work when destroyed) and returns only when every
// worker has left.
#include "runtime/worker_pool.hpp"

#include <exception>

#include "runtime/log.hpp"

namespace kiln {

WorkerPool::WorkerPool(std::size_t thread_count) : thread_count_(thread_count) {
    threads_.reserve(thread_count);
    for (std::size_t i = 0; i < thread_count; ++i) {
        threads_.emplace_back([this] { worker_main(); });
    }
}

WorkerPool::~WorkerPool() {
    shutdown();
}

void WorkerPool::submit(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void WorkerPool::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void WorkerPool::resume() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    ready_.notify_all();
}

std::size_t WorkerPool::queued() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void WorkerPool::shutdown() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    ready_.notify_all();
    dropped.clear();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

void WorkerPool::worker_main() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || (!held_ && !tasks_.empty()); });
            if (stopping_) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            logger().error("threading", error.what());
        }
    }
}

}  // namespace kiln
