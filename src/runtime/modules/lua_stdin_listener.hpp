#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/standard_streams.hpp"

namespace kiln {

class Runtime;

// Reads the process's standard input on a thread of its own and posts each complete line to the
// event loop, where every registered Lua function receives it in registration order. One reader
// serves all listeners, so no line is split between competing reads. Destroying the listener
// wakes and joins the thread, so it never posts into a loop that is gone.
class StdinListener {
  public:
    StdinListener(Runtime& runtime, int callback_ref);
    // Main thread only.
    void add_callback(int callback_ref) { callback_refs_.push_back(callback_ref); }
    ~StdinListener();
    StdinListener(const StdinListener&) = delete;
    StdinListener& operator=(const StdinListener&) = delete;

  private:
    void thread_main();
    void post_line(std::string line);

    Runtime& runtime_;
    std::vector<int> callback_refs_;  // touched only on the main thread
    platform::StandardInputReader input_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kiln
