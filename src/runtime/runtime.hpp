#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cancellation.hpp"
#include "runtime/error.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/lua_allocator.hpp"
#include "runtime/lua_timers.hpp"
#include "runtime/worker_pool.hpp"

struct lua_State;

namespace kiln {

class StdinListener;

// Configuration read once from the environment at initialisation.
struct RuntimeConfig {
    std::string exe_path;
    std::string exe_dir;
    std::string cwd;
    std::string module_dir;
    std::string log_level = "info";
};

RuntimeConfig load_config();

// Owns the Lua state, the event loop and the worker pools for the whole process. Lua runs only on
// the thread that calls initialize() and run_file(), and later only from the event loop there.
//
// Two worker pools run blocking jobs, so that one kind of work never waits behind the other:
// the script pool (the `http` module's requests, tool checks) and the REST pool (client handles'
// Discord REST requests). Once the program is ending (a stop request) no queued job starts any
// more; at shutdown queued jobs are dropped and running requests are cancelled.
class Runtime {
  public:
    static constexpr const char* kVersion = "1.0.0";
    static constexpr const char* kModuleVersion = "1.2.4";
    // Jobs of the script pool that run at once; more wait in its queue.
    static constexpr int kWorkerThreads = 4;
    // Discord REST requests that run at once (over all client handles).
    static constexpr int kRestWorkerThreads = 4;

    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    Error initialize();
    Error run_file(const std::string& path);
    int run_loop_if_needed();

    static Runtime* from_state(lua_State* L);

    lua_State* lua_state() const { return lua_; }
    EventLoop& event_loop() { return event_loop_; }
    // The script pool (see above); null before initialize().
    WorkerPool* worker_pool() const { return worker_pool_.get(); }
    // The REST pool; null before initialize().
    WorkerPool* rest_pool() const { return rest_pool_.get(); }
    // Cancelled when the runtime shuts down. Blocking work that may take long (a network
    // request) hands it on, so that it ends at once instead of holding up the exit.
    const std::shared_ptr<Cancellation>& cancellation() const { return cancellation_; }
    const RuntimeConfig& config() const { return config_; }
    bool initialized() const { return initialized_; }

    // Keep-alive count: outstanding work that keeps the event loop running.
    void retain() { keep_alive_.fetch_add(1); }
    void release() { keep_alive_.fetch_sub(1); }
    int keep_alive_count() const { return keep_alive_.load(); }
    // Ends the event loop at its next stop check; from now on no queued worker job starts (a
    // stop before the loop runs is forgotten by the loop, and so is this hold).
    void stop();

    // Has the Lua function behind `callback_ref` called with each line of standard input. One
    // reader thread serves every such function; it is stopped and joined at shutdown. The
    // function behind `end_ref` (when not LUA_NOREF) is called once, without arguments, when the
    // input reaches its end.
    void listen_stdin(int callback_ref, int end_ref);

    LuaTimers& lua_timers() { return lua_timers_; }

    // Work to cancel when the runtime shuts down, before the worker pool is joined (for example
    // a rate-limit wait that would otherwise hold a worker). Main thread only.
    int add_shutdown_hook(std::function<void()> hook);
    void remove_shutdown_hook(int id);

    // Whether Lua's warn() writes (a script turns it on with "@on"), and whether the last
    // warning goes on in the next piece.
    struct LuaWarnings {
        bool on = false;
        bool continuing = false;
    };

  private:
    void open_lua_state();
    void hold_workers(bool held);
    void shutdown();
    void run_shutdown_hooks();

    RuntimeConfig config_;
    EventLoop event_loop_;
    std::unique_ptr<WorkerPool> worker_pool_;
    std::unique_ptr<WorkerPool> rest_pool_;
    std::shared_ptr<Cancellation> cancellation_ = std::make_shared<Cancellation>();
    // The Lua state's memory; outlives the state, which shutdown() closes.
    std::unique_ptr<LuaAllocator> lua_allocator_;
    lua_State* lua_ = nullptr;
    LuaWarnings lua_warnings_;
    std::atomic<int> keep_alive_{0};
    bool initialized_ = false;
    LuaTimers lua_timers_;
    std::map<int, std::function<void()>> shutdown_hooks_;
    int next_shutdown_hook_ = 1;
    std::unique_ptr<StdinListener> stdin_listener_;
};

// Message handler of every protected call into Lua: returns the error text with Lua's traceback.
int traceback_handler(lua_State* L);

}  // namespace kiln
