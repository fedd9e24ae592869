#include "runtime/lua_callback.hpp"

#include <lua.hpp>

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace kiln {

namespace {

void log_call_failure(lua_State* L, std::string_view category, std::string_view fallback) {
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        logger().error(category, std::string_view(text, length));
    } else {
        logger().error(category, fallback);
    }
}

}  // namespace

bool call_registry_function(lua_State* L, int ref, const std::function<int(lua_State*)>& push_args,
                            std::string_view category, std::string_view fallback) {
    const int base = lua_gettop(L);
    lua_pushcfunction(L, traceback_handler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    int nargs = push_args ? push_args(L) : 0;
    bool ok = lua_pcall(L, nargs, 0, base + 1) == LUA_OK;
    if (!ok) {
        log_call_failure(L, category, fallback);
    }
    lua_settop(L, base);
    return ok;
}

bool call_function_on_top(lua_State* L, int nargs, std::string_view category,
                          std::string_view fallback) {
    const int function_index = lua_gettop(L) - nargs;
    lua_pushcfunction(L, traceback_handler);
    lua_insert(L, function_index);
    bool ok = lua_pcall(L, nargs, 0, function_index) == LUA_OK;
    if (!ok) {
        log_call_failure(L, category, fallback);
    }
    lua_settop(L, function_index - 1);
    return ok;
}

}  // namespace kiln
