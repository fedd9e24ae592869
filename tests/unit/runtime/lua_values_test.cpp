// Lua strings and numbers read as text.
#include "runtime/lua_values.hpp"

#include <gtest/gtest.h>

#include <lua.hpp>

namespace kiln {
namespace {

class LuaValues : public ::testing::Test {
  protected:
    // Each test gets a fresh state with the standard libraries opened, so globals such as print
    // and coroutine exist for the expressions below.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
    }
    void TearDown() override { lua_close(L); }

    // Evaluates `expression` and reads the result with lua_text.
    std::optional<std::string> text_of(const std::string& expression) {
        // Prefixing "return " makes the expression's value the chunk's single result, left on top
        // of the stack; if the chunk fails, the failure is reported and the error message on top
        // is what gets read.
        EXPECT_EQ(luaL_dostring(L, ("return " + expression).c_str()), LUA_OK) << expression;
        std::optional<std::string> text = lua_text(L, -1);
        // Clearing the stack keeps the calls independent, so index -1 in the next call is that
        // call's own result.
        lua_settop(L, 0);
        return text;
    }

    lua_State* L = nullptr;
};

TEST_F(LuaValues, StringsAndNumbersAreText) {
    EXPECT_EQ(text_of("'abc'"), "abc");
    // The expected string is built with an explicit length of 3, so the embedded zero byte is
    // compared too.
    EXPECT_EQ(text_of("'a\\0b'"), std::string("a\0b", 3));
    EXPECT_EQ(text_of("''"), "");
    // A 17-digit integer, above 2^53, comes back digit for digit.
    EXPECT_EQ(text_of("12345678901234567"), "12345678901234567");
    EXPECT_EQ(text_of("1.5"), "1.5");
    for (const char* other : {"nil", "true", "{}", "print", "coroutine.create(print)"}) {
        EXPECT_EQ(text_of(other), std::nullopt) << other;
    }
}

// A number key is read on a copy: the traversal of its table goes on undisturbed.
TEST_F(LuaValues, NumberKeysStayNumbersDuringTraversal) {
    ASSERT_EQ(luaL_dostring(L, "return {[1] = 'a', [2] = 'b', x = 'c'}"), LUA_OK);
    int entries = 0;
    lua_pushnil(L);
    // lua_next takes the previous key from the top of the stack, so only the value is popped; a
    // count of 3 shows no key was lost or altered.
    while (lua_next(L, 1) != 0) {
        EXPECT_TRUE(lua_text(L, -2).has_value());
        ++entries;
        lua_pop(L, 1);
    }
    EXPECT_EQ(entries, 3);
}

TEST_F(LuaValues, FieldsThroughMetamethods) {
    ASSERT_EQ(luaL_dostring(L, "return setmetatable({a = 7}, {__index = {b = 'inherited'}})"),
              LUA_OK);
    EXPECT_EQ(lua_text_field(L, -1, "a"), "7");
    EXPECT_EQ(lua_text_field(L, -1, "b"), "inherited");
    EXPECT_EQ(lua_text_field(L, -1, "missing"), std::nullopt);
    // The field reads leave the stack as they found it, with only the table on it.
    EXPECT_EQ(lua_gettop(L), 1);
}

}  // namespace
}  // namespace kiln
