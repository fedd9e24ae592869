// The road from a worker job to a Lua callback: what the callback receives, what happens without
// one, and that the keep-alive count and the callback's reference are given back in every case.
#include "runtime/lua_async.hpp"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <stdexcept>
#include <string>

#include "runtime/runtime.hpp"
#include "support/log_capture.hpp"

namespace kiln {
namespace {

class LuaAsync : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(runtime_.initialize().ok()); }

    lua_State* L() { return runtime_.lua_state(); }

    // A registry reference to the Lua function `source` evaluates to.
    int function_ref(const std::string& source) {
        EXPECT_EQ(luaL_dostring(L(), ("return " + source).c_str()), LUA_OK) << source;
        return luaL_ref(L(), LUA_REGISTRYINDEX);
    }

    std::string global_text(const char* name) {
        lua_getglobal(L(), name);
        std::size_t length = 0;
        const char* text = lua_tolstring(L(), -1, &length);
        std::string out = text != nullptr ? std::string(text, length) : std::string("(none)");
        lua_pop(L(), 1);
        return out;
    }

    bool holds_function(int ref) {
        const bool held = lua_rawgeti(L(), LUA_REGISTRYINDEX, ref) == LUA_TFUNCTION;
        lua_pop(L(), 1);
        return held;
    }

    // Runs the loop until every call has delivered.
    void finish() {
        runtime_.run_loop_if_needed();
        EXPECT_EQ(runtime_.keep_alive_count(), 0);
    }

    static AsyncCall<Error> call_with(std::function<Error()> work) {
        AsyncCall<Error> call;
        call.work = std::move(work);
        call.on_exception = [](const std::exception& exception) {
            return Error(kErrRuntime, "test", "work", exception.what());
        };
        call.push_arguments = [](lua_State* state, const Error& outcome) {
            return push_error_or_nil(state, outcome);
        };
        return call;
    }

    Runtime runtime_;
};

TEST_F(LuaAsync, CallbackReceivesTheResultOrTheThrownFailure) {
    struct Case {
        const char* name;
        std::function<Error()> work;
        const char* received;
    };
    const Case cases[] = {
        {"success", [] { return Error(); }, "nil"},
        {"failure", [] { return Error(kErrRuntime, "test", "work", "no luck"); }, "no luck"},
        {"exception", []() -> Error { throw std::runtime_error("thrown"); }, "thrown"},
    };
    for (const Case& c : cases) {
        const int ref = function_ref("function(err) received = err or 'nil' end");
        AsyncCall<Error> call = call_with(c.work);
        call.callback = {ref, "test", "test callback failed"};
        run_async(runtime_, std::move(call));
        finish();
        EXPECT_NE(global_text("received").find(c.received), std::string::npos) << c.name;
        EXPECT_FALSE(holds_function(ref)) << c.name << ": the reference is released";
    }
}

TEST_F(LuaAsync, WithoutCallbackTheResultIsUnclaimed) {
    int unclaimed = 0;
    AsyncCall<Error> call = call_with([] { return Error(kErrRuntime, "test", "work", "lost"); });
    call.unclaimed = [&](const Error& outcome) {
        EXPECT_EQ(outcome.message, "lost");
        ++unclaimed;
    };
    run_async(runtime_, std::move(call));
    finish();
    EXPECT_EQ(unclaimed, 1);
}

TEST_F(LuaAsync, FailingCallbackIsLoggedAndReleased) {
    test::LogCapture capture(LogLevel::Error);
    const int ref = function_ref("function() error('callback broke') end");
    AsyncCall<Error> call = call_with([] { return Error(); });
    call.callback = {ref, "test", "test callback failed"};
    run_async(runtime_, std::move(call));
    finish();
    const std::string log = capture.text();
    EXPECT_NE(log.find("[ERROR] [test] "), std::string::npos) << log;
    EXPECT_NE(log.find("callback broke"), std::string::npos) << log;
    EXPECT_FALSE(holds_function(ref));
}

}  // namespace
}  // namespace kiln
