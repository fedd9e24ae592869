// Delivery of asynchronous results to Lua, the end of the road that run_async starts.
//
// Invariants: runs on the Lua thread only; the callback runs in protected mode and its failure
// is logged, never raised; its registry reference and one keep-alive count are given back once,
// after the call, whether it succeeded or not.
#include "runtime/lua_async.hpp"

#include <lua.hpp>

#include <string>

#include "runtime/lua_callback.hpp"

namespace kiln {

static_assert(LuaCallback::kNone == LUA_NOREF && LUA_REFNIL == -1);

namespace detail {

void deliver_async_result(Runtime& runtime, const LuaCallback& callback,
                          const std::function<int(lua_State*)>& push_arguments,
                          const std::function<void()>& unclaimed) {
    lua_State* L = runtime.lua_state();
    if (callback.present()) {
        call_registry_function(L, callback.ref, push_arguments, callback.log_category,
                               callback.failure_text);
        luaL_unref(L, LUA_REGISTRYINDEX, callback.ref);
    } else if (unclaimed) {
        unclaimed();
    }
    runtime.release();
}

}  // namespace detail

namespace {

void push_error_text(lua_State* L, const Error& error) {
    const std::string text = error.format();
    lua_pushlstring(L, text.data(), text.size());
}

}  // namespace

int push_error_or_value(lua_State* L, const Error& error,
                        const std::function<void(lua_State*)>& push_value) {
    if (error) {
        push_error_text(L, error);
        lua_pushnil(L);
    } else {
        lua_pushnil(L);
        push_value(L);
    }
    return 2;
}

int push_error_or_nil(lua_State* L, const Error& error) {
    if (error.ok()) {
        lua_pushnil(L);
    } else {
        push_error_text(L, error);
    }
    return 1;
}

}  // namespace kiln
