#pragma once

#include <functional>
#include <string_view>

struct lua_State;

namespace kiln {

// Calls the Lua function held in the registry under `ref` in protected mode with the runtime's
// traceback handler. `push_args` pushes the arguments and returns how many it pushed; it runs
// inside the protected call, so a failure while building them (out of memory in a large
// response) is reported like a failing callback. A failure is logged at ERROR under `category`
// with the error text, or `fallback` when the error value is not a string. Returns true when the
// call succeeded.
bool call_registry_function(lua_State* L, int ref, const std::function<int(lua_State*)>& push_args,
                            std::string_view category, std::string_view fallback);

// Logs the Lua error value on top of the stack at ERROR: its text, or `fallback` when it is not a
// string.
void log_lua_error(lua_State* L, std::string_view category, std::string_view fallback);

}  // namespace kiln
