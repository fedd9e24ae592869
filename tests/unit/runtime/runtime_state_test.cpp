// The Lua state a runtime opens: its collector mode and Lua's warn() control messages.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "runtime/runtime.hpp"

namespace kiln {
namespace {

TEST(RuntimeState, StartsGenerationalAndWarnsOnlyWhenTurnedOn) {
    Runtime runtime;
    ASSERT_TRUE(runtime.initialize().ok());
    lua_State* L = runtime.lua_state();
    // collectgarbage('incremental') switches the mode and returns the previous one, which shows
    // the state started generational.
    ASSERT_EQ(luaL_dostring(L, "return collectgarbage('incremental')"), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "generational");
    lua_settop(L, 0);

    struct Case {
        const char* script;
        const char* printed;
    };
    // The cases run in order on one state, so each starts in the warning mode the previous one
    // left; in the third, "@on" split over two arguments is not a control message and prints as a
    // warning, while an unknown control message prints nothing.
    const Case cases[] = {
        {"warn('quiet')", ""},
        {"warn('@on'); warn('a', 'b')", "Lua warning: ab\n"},
        {"warn('@o', 'n'); warn('@unknown')", "Lua warning: @on\n"},
        {"warn('@off'); warn('quiet again')", ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const int status = luaL_dostring(L, c.script);
        const std::string printed = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, LUA_OK) << c.script;
        EXPECT_EQ(printed, c.printed) << c.script;
    }
}

}  // namespace
}  // namespace kiln
