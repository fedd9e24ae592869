// The `json` native module: decode(text) and encode(value, pretty).
#include <string>
#include <string_view>

#include <lua.hpp>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "runtime/error.hpp"
#include "runtime/lua_error.hpp"
#include "runtime/lua_json.hpp"
#include "runtime/lua_json_document.hpp"
#include "runtime/modules/native_modules.hpp"

namespace kiln {

namespace {

// json.decode(text): the Lua value of a JSON text; a malformed text raises the runtime error
// text with the parser's message and position. The tables are built straight from the parsed
// document (the Lua string stays on the stack, so the document may borrow it).
int l_json_decode(lua_State* L) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    Error error;
    JsonDocument document = JsonDocument::parse_borrowed(std::string_view(text, length), error);
    if (error) {
        raise_lua_error(L, "json", "decode", error.message);
    }
    push_json_view(L, document.root());
    return 1;
}

// json.encode(value, pretty): the JSON text of a Lua value, compact or indented.
int l_json_encode(lua_State* L) {
    bool pretty = lua_toboolean(L, 2) != 0;
    std::string text = lua_to_json(L, 1, "json", "encode").dump(pretty);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

}  // namespace

int open_json_module(lua_State* L) {
    static const luaL_Reg kFunctions[] = {
        {"decode", l_json_decode},
        {"encode", l_json_encode},
        {nullptr, nullptr},
    };
    luaL_newlib(L, kFunctions);
    return 1;
}

}  // namespace kiln
