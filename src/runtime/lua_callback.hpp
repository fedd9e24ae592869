#pragma once

#include <functional>
#include <string_view>

struct lua_State;

namespace kiln {

// Calls the Lua function held in the registry under `ref` in protected mode with the runtime's
// traceback handler. `push_args` pushes the arguments and returns how many it pushed. A failure is
// logged at ERROR under `category` with the error text, or `fallback` when the error value is not
// a string. Returns true when the call succeeded.
bool call_registry_function(lua_State* L, int ref, const std::function<int(lua_State*)>& push_args,
                            std::string_view category, std::string_view fallback);

// Same, for a function already on the stack followed by its `nargs` arguments (all popped).
bool call_function_on_top(lua_State* L, int nargs, std::string_view category,
                          std::string_view fallback);

}  // namespace kiln
