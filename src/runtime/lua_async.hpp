#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "runtime/error.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/runtime.hpp"
#include "runtime/worker_pool.hpp"

struct lua_State;

namespace kiln {

// The Lua function that receives the outcome of an asynchronous call: a registry reference (or
// none), and how a failing call of it is logged.
struct LuaCallback {
    static constexpr int kNone = -2;  // LUA_NOREF

    int ref = kNone;  // from luaL_ref; kNone or LUA_REFNIL (-1) for no function
    // Texts that live as long as the program (literals): the category of the ERROR line when
    // the callback fails, and the text logged when its error value is not a string.
    std::string_view log_category;
    std::string_view failure_text;

    bool present() const { return ref != kNone && ref != -1; }
};

// One asynchronous call made from Lua: blocking work on the worker pool whose result is handed
// to a Lua function on the Lua thread.
template <typename Result>
struct AsyncCall {
    LuaCallback callback;
    // Worker thread: the blocking work. It never touches Lua.
    std::function<Result()> work;
    // Worker thread: the result of a `work` that threw.
    std::function<Result(const std::exception&)> on_exception;
    // Lua thread, inside the protected call of the callback: pushes its arguments and returns
    // how many.
    std::function<int(lua_State*, const Result&)> push_arguments;
    // Lua thread, when there is no callback (optional): what becomes of the result then.
    std::function<void(const Result&)> unclaimed;
};

namespace detail {

// Lua thread: calls the callback in protected mode with the arguments `push_arguments` pushes
// (or runs `unclaimed` when there is none), releases its reference, then gives back the
// keep-alive count.
void deliver_async_result(Runtime& runtime, const LuaCallback& callback,
                          const std::function<int(lua_State*)>& push_arguments,
                          const std::function<void()>& unclaimed);

}  // namespace detail

// The one road from a worker job to Lua: keeps the program alive, runs `call.work` on `pool`
// (an exception becomes `call.on_exception`'s result), posts the result to the event loop and
// hands it to the callback there; the callback's reference and the keep-alive count are given
// back exactly once, after the call. A job still queued when the runtime shuts down is dropped:
// it never runs and its callback is never called (the program is ending).
template <typename Result>
void run_async(Runtime& runtime, WorkerPool& pool, AsyncCall<Result> call) {
    Runtime* owner = &runtime;
    auto shared = std::make_shared<AsyncCall<Result>>(std::move(call));
    runtime.retain();
    pool.submit([owner, shared] {
        auto result = std::make_shared<Result>();
        // The delivery settles the callback reference and the keep-alive count, so it is posted
        // whatever happens here.
        try {
            *result = shared->work();
        } catch (const std::exception& exception) {
            *result = shared->on_exception(exception);
        }
        owner->event_loop().post([owner, shared, result] {
            std::function<void()> unclaimed;
            if (shared->unclaimed) {
                unclaimed = [&] { shared->unclaimed(*result); };
            }
            detail::deliver_async_result(
                *owner, shared->callback,
                [&](lua_State* L) { return shared->push_arguments(L, *result); }, unclaimed);
        });
    });
}

// run_async on the runtime's script pool, which must exist.
template <typename Result>
void run_async(Runtime& runtime, AsyncCall<Result> call) {
    run_async(runtime, *runtime.worker_pool(), std::move(call));
}

// Callback arguments of the usual form: (error text, nil) for a failure, else (nil, value) with
// the value pushed by `push_value`. Returns 2.
int push_error_or_value(lua_State* L, const Error& error,
                        const std::function<void(lua_State*)>& push_value);

// A callback argument that is the error text of a failure, or nil. Returns 1.
int push_error_or_nil(lua_State* L, const Error& error);

}  // namespace kiln
