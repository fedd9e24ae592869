#pragma once

#include <string>

#include "runtime/error.hpp"

struct lua_State;

namespace kiln {

// Builds an Error (code 6) from the Lua error value on top of L's stack; the stack is left as it
// was.
Error error_from_lua(lua_State* L, std::string module, std::string function);

// Raises a Lua error whose value is the runtime error text. Never returns.
[[noreturn]] void raise_lua_error(lua_State* L, const std::string& module,
                                  const std::string& function, const std::string& message);

// The text raised by raise_lua_error, without raising it.
std::string lua_error_text(const std::string& module, const std::string& function,
                           const std::string& message);

}  // namespace kiln
