#include "runtime/lua_http_response.hpp"

#include <lua.hpp>

#include "net/http_response.hpp"

namespace kiln {

void push_http_response(lua_State* L, const HttpResponse& response) {
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, response.status);
    lua_setfield(L, -2, "status");
    lua_pushlstring(L, response.body.data(), response.body.size());
    lua_setfield(L, -2, "body");
    lua_createtable(L, 0, static_cast<int>(response.headers.size()));
    for (const auto& [name, value] : response.headers) {
        lua_pushlstring(L, name.data(), name.size());
        lua_pushlstring(L, value.data(), value.size());
        lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "headers");
}

}  // namespace kiln
