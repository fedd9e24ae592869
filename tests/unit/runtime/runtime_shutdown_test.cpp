// A runtime that ends while requests are under way: requests still waiting for a worker are
// never sent and their callbacks never run; requests in progress are cancelled through their
// connections instead of running into their timeouts and retries. Runs under ThreadSanitizer.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <memory>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"

namespace kiln {
namespace {

using test::FakeServer;

TEST(RuntimeShutdown, QueuedRequestsAreDroppedAndRunningOnesCancelled) {
    FakeServer server("http.js", FakeServer::tls_args());
    ASSERT_TRUE(server.started());
    test::LogCapture quiet(LogLevel::Off);
    auto runtime = std::make_unique<Runtime>();
    ASSERT_TRUE(runtime->initialize().ok());
    lua_State* L = runtime->lua_state();
    const std::string base = server.url("https", "/stall?shutdown=");
    lua_pushlstring(L, base.data(), base.size());
    lua_setglobal(L, "BASE");
    // Eight requests that the server never answers (each would wait a minute, three times);
    // the script pool runs four of them, the other four wait in its queue.
    ASSERT_EQ(luaL_dostring(L, R"lua(
        local http = require("http")
        delivered = 0
        for i = 1, 8 do
            http.request({ url = BASE .. i, timeout = 60000 }, function()
                delivered = delivered + 1
            end)
        end
    )lua"),
              LUA_OK)
        << lua_tostring(L, -1);

    bool four_under_way = false;
    std::thread stopper([&] {
        four_under_way = server.wait_for_events("/stall?shutdown=", 4);
        runtime->stop();
    });
    runtime->run_loop_if_needed();
    stopper.join();
    EXPECT_TRUE(four_under_way);
    lua_getglobal(L, "delivered");
    EXPECT_EQ(lua_tointeger(L, -1), 0);
    lua_pop(L, 1);
    EXPECT_EQ(runtime->worker_pool()->queued(), 4u);

    runtime.reset();
    // Every running request reached the server once (no second attempt after the cancel); none
    // of the queued ones was ever sent.
    for (int i = 1; i <= 8; ++i) {
        const std::string needle = "\"target\":\"/stall?shutdown=" + std::to_string(i) + "\"";
        EXPECT_EQ(server.count_events(needle), i <= 4 ? 1u : 0u) << i;
    }
}

}  // namespace
}  // namespace kiln
