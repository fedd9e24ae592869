#include "runtime/lua_callback.hpp"

#include <lua.hpp>

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace kiln {

namespace {

struct RegistryCall {
    int ref;
    const std::function<int(lua_State*)>* push_args;
};

// Runs in protected mode: fetches the function, pushes its arguments and calls it.
int call_registry_trampoline(lua_State* L) {
    const auto* call = static_cast<const RegistryCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->ref);
    const int nargs = *call->push_args ? (*call->push_args)(L) : 0;
    lua_call(L, nargs, 0);
    return 0;
}

}  // namespace

void log_lua_error(lua_State* L, std::string_view category, std::string_view fallback) {
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        logger().error(category, std::string_view(text, length));
    } else {
        logger().error(category, fallback);
    }
}

bool call_registry_function(lua_State* L, int ref, const std::function<int(lua_State*)>& push_args,
                            std::string_view category, std::string_view fallback) {
    const int base = lua_gettop(L);
    RegistryCall call{ref, &push_args};
    lua_pushcfunction(L, traceback_handler);
    lua_pushcfunction(L, call_registry_trampoline);
    lua_pushlightuserdata(L, &call);
    const bool ok = lua_pcall(L, 1, 0, base + 1) == LUA_OK;
    if (!ok) {
        log_lua_error(L, category, fallback);
    }
    lua_settop(L, base);
    return ok;
}

}  // namespace kiln
