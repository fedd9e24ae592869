#pragma once

#include "core/json_document.hpp"

struct lua_State;

namespace kiln {

class LuaJsonShapes;

// Pushes one Lua value for a value of a parsed document, exactly as push_json pushes the Json
// tree of that value: null as nil, integers as Lua integers, other numbers as floats (infinities
// included), strings with every byte, arrays and objects as new tables sized for their elements.
// A null element leaves a hole at its index, a null member is left out, and of members with the
// same key only the first counts (a null first one included), as in the tree.
//
// With `shapes`, keys of objects whose shape is known are pushed from its table of strings; the
// result is the same.
void push_json_view(lua_State* L, JsonView value);
void push_json_view(lua_State* L, JsonView value, LuaJsonShapes& shapes);

}  // namespace kiln
