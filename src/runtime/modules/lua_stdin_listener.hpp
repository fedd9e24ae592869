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
// wakes and joins the thread, so it never posts into a loop that is gone. When the input reaches
// its end, every registered end function (LUA_NOREF: none) is called once, without arguments;
// one registered after the end is called at once (from the loop).
class StdinListener {
  public:
    StdinListener(Runtime& runtime, int callback_ref, int end_ref);
    // Main thread only.
    void add_callback(int callback_ref, int end_ref);
    ~StdinListener();
    StdinListener(const StdinListener&) = delete;
    StdinListener& operator=(const StdinListener&) = delete;

  private:
    void thread_main();
    void post_line(std::string line);
    void post_end();
    void call_end(const std::vector<int>& refs);

    Runtime& runtime_;
    std::vector<int> callback_refs_;  // touched only on the main thread
    std::vector<int> end_refs_;       // main thread; emptied when they are called
    bool ended_ = false;              // main thread
    platform::StandardInputReader input_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace kiln
