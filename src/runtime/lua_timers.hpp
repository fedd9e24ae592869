#pragma once

#include <memory>
#include <unordered_map>

#include "runtime/event_loop.hpp"

struct lua_State;

namespace kiln {

class Runtime;

// Timers whose callbacks are Lua functions. Each holds a registry reference and one keep-alive
// count: a one-shot timer gives both back after it ran, a repeating one when it is cleared.
class LuaTimers {
  public:
    // Registers the function at the top of L's stack (popped). L is the calling thread, which may
    // be a coroutine rather than the main thread.
    EventLoop::TimerId add(Runtime& runtime, lua_State* L, std::int64_t delay_ms, bool repeat);
    // True when a pending timer was cancelled.
    bool clear(Runtime& runtime, EventLoop::TimerId id);

  private:
    struct State {
        int ref = 0;
        bool active = true;
    };
    std::unordered_map<EventLoop::TimerId, std::shared_ptr<State>> timers_;
};

}  // namespace kiln
