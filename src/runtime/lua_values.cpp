#include "runtime/lua_values.hpp"

#include <lua.hpp>

namespace kiln {

std::optional<std::string> lua_text(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    if (type != LUA_TNUMBER) {
        return std::nullopt;
    }
    luaL_checkstack(L, 1, "lua_text");
    lua_pushvalue(L, index);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string out(text, length);
    lua_pop(L, 1);
    return out;
}

std::optional<std::string> lua_text_field(lua_State* L, int table, const char* key) {
    table = lua_absindex(L, table);
    lua_getfield(L, table, key);
    std::optional<std::string> text = lua_text(L, -1);
    lua_pop(L, 1);
    return text;
}

}  // namespace kiln
