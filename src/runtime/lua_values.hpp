#pragma once

#include <optional>
#include <string>

struct lua_State;

namespace kiln {

// The string or number at `index` as text (a number in Lua's own decimal form); nullopt for any
// other value. A number is converted on a copy, so a key under lua_next is never changed in
// place. Raises only when Lua runs out of memory or stack.
std::optional<std::string> lua_text(lua_State* L, int index);

// lua_text of field `key` of the table at `table` (read with lua_getfield, so an __index
// metamethod applies and may raise). The stack is left as it was.
std::optional<std::string> lua_text_field(lua_State* L, int table, const char* key);

}  // namespace kiln
