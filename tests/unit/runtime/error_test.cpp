#include <gtest/gtest.h>

#include <lua.hpp>

#include "runtime/error.hpp"
#include "runtime/lua_error.hpp"

namespace {

using kiln::Error;
using kiln::error_from_lua;
using kiln::lua_error_text;
using kiln::raise_lua_error;

TEST(ErrorFormat, RuntimeErrorBlock) {
    struct Case {
        Error error;
        std::string expected;
    };
    const Case cases[] = {
        {Error(), ""},
        {Error(2, "network", "Socket.connect", "refused"),
         "Runtime Error\n\nModule: network\nFunction: Socket.connect\n\nError:\nrefused\n"},
        {Error(9, "", "", "x"), "Runtime Error\n\n\nError:\nx\n"},
        {Error(1, "runtime", "", ""),
         "Runtime Error\n\nModule: runtime\n\nError:\nUnknown error\n"},
        {Error(6, "m", "f", "msg", "stack traceback:\n\tx"),
         "Runtime Error\n\nModule: m\nFunction: f\n\nError:\nmsg\n\nStack traceback:\nstack "
         "traceback:\n\tx\n"},
        {Error(6, "m", "f", "msg", "tb\n"),
         "Runtime Error\n\nModule: m\nFunction: f\n\nError:\nmsg\n\nStack traceback:\ntb\n"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.error.format(), test.expected);
    }
}

TEST(ErrorLua, RaisedTextAlwaysHasBothHeaders) {
    EXPECT_EQ(lua_error_text("", "", ""),
              "Runtime Error\n\nModule: runtime\nFunction: unknown\n\nError:\nUnknown error");
    EXPECT_EQ(lua_error_text("json", "decode", "bad"),
              "Runtime Error\n\nModule: json\nFunction: decode\n\nError:\nbad");

    lua_State* L = luaL_newstate();
    lua_pushcfunction(L, [](lua_State* state) -> int {
        raise_lua_error(state, "runtime", "spawnProcess", "file is required");
    });
    ASSERT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_STREQ(
        lua_tostring(L, -1),
        "Runtime Error\n\nModule: runtime\nFunction: spawnProcess\n\nError:\nfile is required");
    lua_close(L);
}

TEST(ErrorLua, FromLuaSplitsHandlerTracebacksAndGeneratesOthers) {
    lua_State* L = luaL_newstate();
    const int top = lua_gettop(L);

    lua_pushstring(L, "boom\nstack traceback:\n\t[C]: in ?");
    Error split = error_from_lua(L, "runtime", "run");
    EXPECT_EQ(split.code, 6);
    EXPECT_EQ(split.message, "boom");
    EXPECT_EQ(split.traceback, "stack traceback:\n\t[C]: in ?");
    lua_pop(L, 1);

    lua_newtable(L);
    Error table = error_from_lua(L, "runtime", "run");
    EXPECT_EQ(table.message, "Lua error");
    EXPECT_EQ(table.traceback.rfind("stack traceback:", 0), 0u);
    lua_pop(L, 1);

    lua_pushinteger(L, 42);
    Error number = error_from_lua(L, "m", "f");
    EXPECT_EQ(number.message, "42");
    EXPECT_TRUE(lua_isinteger(L, -1)) << "the value on the stack is left unconverted";
    lua_pop(L, 1);

    EXPECT_EQ(lua_gettop(L), top);
    lua_close(L);
}

}  // namespace
