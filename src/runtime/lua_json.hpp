#pragma once

#include <string_view>

#include "core/json.hpp"

struct lua_State;

namespace kiln {

// Deepest nesting of tables that lua_to_json converts; deeper tables, including tables that
// contain themselves, raise a Lua error instead of recursing without end.
inline constexpr int kLuaJsonMaxDepth = 512;

// Converts the Lua value at index to JSON:
// - booleans and strings as they are (strings keep every byte); integers stay integers, floats
//   become double numbers;
// - a table whose "__json_null" field (read with metamethods) is truthy becomes null;
// - a table whose metatable has "__jsontype" = "array" becomes an array of its elements 1..#t
//   (raw length), empty or not;
// - a table whose keys are exactly the integers 1..n (n >= 1) becomes an array;
// - any other table, the empty one included, becomes an object: string keys as they are, integer
//   keys as decimal text, other keys skipped; of two keys with the same text the first one met
//   while traversing wins;
// - everything else (nil, functions, userdata, threads) becomes null.
// Nesting deeper than kLuaJsonMaxDepth raises the runtime error text with the given module and
// function.
Json lua_to_json(lua_State* L, int index, const char* module = "json",
                 const char* function = "encode");

// lua_to_json without the member `skipped_key` of the outermost table when that becomes an
// object: the result equals converting everything and erasing that member afterwards, but the
// member's value (such as file contents) is never converted.
Json lua_to_json_without(lua_State* L, int index, std::string_view skipped_key, const char* module,
                         const char* function);

// Pushes one Lua value for json: null as nil, integers as Lua integers, other numbers as floats,
// arrays and objects as new tables. Null elements and members are left out (an array keeps a hole
// at their index).
void push_json(lua_State* L, const Json& value);

}  // namespace kiln
