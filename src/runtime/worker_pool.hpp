#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/task_queue.hpp"

namespace kiln {

// A fixed set of threads for blocking jobs (HTTP and REST requests, tool checks). A job does its
// blocking work and posts its result to the event loop; it never touches Lua. At most as many
// jobs run at once as the pool has threads; the others wait in order in an unbounded queue.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t thread_count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; dropped when the pool is shutting down.
    void submit(Task task);

    // While held, no queued job starts (jobs already running go on, new ones are queued). The
    // runtime holds its pools from a stop request on, so that nothing new starts once the
    // program is ending; resume() lets them start again.
    void hold();
    void resume();

    // Drops every queued job without running it, then joins the threads once the running jobs
    // have returned (whoever must end them early cancels them first). Idempotent.
    void shutdown();

    std::size_t thread_count() const { return thread_count_; }
    // Jobs waiting to start (for tests and diagnostics).
    std::size_t queued() const;

  private:
    void worker_main();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
    std::size_t thread_count_;
    bool held_ = false;
    bool stopping_ = false;
};

}  // namespace kiln
