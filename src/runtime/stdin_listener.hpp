#pragma once

#include <atomic>
#include <thread>

#include "platform/wake_pipe.hpp"

namespace kiln {

class Runtime;

// Reads the process's standard input on a thread of its own and posts each complete line to the
// event loop, where the Lua function behind `callback_ref` receives it. Destroying the listener
// wakes and joins the thread, so it never posts into a loop that is gone.
class StdinListener {
  public:
    StdinListener(Runtime& runtime, int callback_ref);
    ~StdinListener();
    StdinListener(const StdinListener&) = delete;
    StdinListener& operator=(const StdinListener&) = delete;

  private:
    void thread_main();
    void post_line(std::string line);

    Runtime& runtime_;
    int callback_ref_;
    platform::WakePipe wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kiln
