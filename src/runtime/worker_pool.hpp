#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/task_queue.hpp"

namespace kiln {

// A fixed set of threads for blocking jobs (HTTP and REST requests, tool checks). A job does its
// blocking work and posts its result to the event loop; it never touches Lua.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t thread_count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; dropped when the pool is stopping.
    void submit(Task task);
    // Runs the jobs already queued, then joins the threads. Idempotent.
    void shutdown();

  private:
    void worker_main();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace kiln
