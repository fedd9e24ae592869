#include "runtime/lua_timers.hpp"

#include <lua.hpp>

#include "runtime/lua_callback.hpp"
#include "runtime/runtime.hpp"

namespace kiln {

EventLoop::TimerId LuaTimers::add(Runtime& runtime, lua_State* L, std::int64_t delay_ms,
                                  bool repeat) {
    auto state = std::make_shared<State>();
    state->ref = luaL_ref(L, LUA_REGISTRYINDEX);
    runtime.retain();
    auto id_holder = std::make_shared<EventLoop::TimerId>(0);
    Runtime* owner = &runtime;
    auto task = [this, owner, state, id_holder, repeat] {
        // A repeating timer cleared earlier in the same batch must not run: its reference may
        // already name another function.
        if (!state->active) {
            return;
        }
        lua_State* lua = owner->lua_state();
        call_registry_function(lua, state->ref, nullptr, "scheduler",
                               repeat ? "interval callback failed" : "timer callback failed");
        if (!repeat && state->active) {
            state->active = false;
            luaL_unref(lua, LUA_REGISTRYINDEX, state->ref);
            timers_.erase(*id_holder);
            owner->release();
        }
    };
    EventLoop::TimerId id = runtime.event_loop().add_timer(delay_ms, repeat, std::move(task));
    *id_holder = id;
    timers_[id] = std::move(state);
    return id;
}

bool LuaTimers::clear(Runtime& runtime, EventLoop::TimerId id) {
    if (!runtime.event_loop().cancel_timer(id)) {
        return false;
    }
    auto found = timers_.find(id);
    if (found != timers_.end()) {
        found->second->active = false;
        luaL_unref(runtime.lua_state(), LUA_REGISTRYINDEX, found->second->ref);
        timers_.erase(found);
        runtime.release();
    }
    return true;
}

}  // namespace kiln
