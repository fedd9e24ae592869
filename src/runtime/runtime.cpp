#include "runtime/runtime.hpp"

#include <cstdio>
#include <cstring>

#include <lua.hpp>

#include "net/socket.hpp"
#include "platform/paths.hpp"
#include "runtime/log.hpp"
#include "runtime/lua_error.hpp"
#include "runtime/module_searcher.hpp"
#include "runtime/modules/lua_stdin_listener.hpp"
#include "runtime/modules/native_module_table.hpp"

namespace kiln {

namespace {

constexpr const char* kRuntimeKey = "kiln.runtime";
constexpr const char* kModuleConfigKey = "kiln.module_config";

void register_native_modules(lua_State* L) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    for (const auto& module : native_modules()) {
        lua_pushcfunction(L, module.open);
        lua_setfield(L, -2, module.name);
    }
    lua_pop(L, 2);
}

// An error outside any protected call: Lua aborts the process after this returns.
int lua_panic(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
                 message != nullptr ? message : "error object is not a string");
    std::fflush(stderr);
    return 0;
}

// Lua's warn(): off until a script sends "@on" ("@off" turns it off again; other one-piece
// messages starting with '@' are controls too, and ignored); a warning's pieces are written to
// stderr as one line.
void lua_warning(void* user_data, const char* message, int to_be_continued) {
    auto& [on, continuing] = *static_cast<Runtime::LuaWarnings*>(user_data);
    if (!continuing && !to_be_continued && message[0] == '@') {
        if (std::strcmp(message, "@on") == 0) {
            on = true;
        } else if (std::strcmp(message, "@off") == 0) {
            on = false;
        }
        return;
    }
    if (on) {
        std::fprintf(stderr, "%s%s%s", continuing ? "" : "Lua warning: ", message,
                     to_be_continued ? "" : "\n");
        if (!to_be_continued) {
            std::fflush(stderr);
        }
    }
    continuing = to_be_continued != 0;
}

}  // namespace

int traceback_handler(lua_State* L) {
    const char* message = "";
    int type = lua_type(L, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        message = lua_tostring(L, 1);
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

Runtime::Runtime() = default;

Runtime::~Runtime() {
    shutdown();
}

Runtime* Runtime::from_state(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kRuntimeKey);
    auto* runtime = static_cast<Runtime*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return runtime;
}

Error Runtime::initialize() {
    if (initialized_) {
        return {};
    }
    config_ = load_config();
    logger().set_level(Logger::parse_level(config_.log_level));

    // The network layer's start-up (writes to closed sockets and pipes report EPIPE instead of
    // killing the process).
    if (Error error = Socket::initialize())
        return error;

    worker_pool_ = std::make_unique<WorkerPool>(kWorkerThreads);
    rest_pool_ = std::make_unique<WorkerPool>(kRestWorkerThreads);

    lua_allocator_ = std::make_unique<LuaAllocator>();
    lua_ = lua_newstate(LuaAllocator::lua_alloc, lua_allocator_.get());
    if (lua_ == nullptr) {
        return Error(kErrRuntime, "runtime", "initialize", "Failed to allocate the Lua state");
    }
    lua_atpanic(lua_, lua_panic);
    lua_setwarnf(lua_, lua_warning, &lua_warnings_);
    open_lua_state();
    initialized_ = true;
    logger().info("runtime", std::string("Ravelin ") + kVersion);
    return {};
}

void Runtime::open_lua_state() {
    // Scripts keep long-lived state and make short-lived tables for every event (a bot on the
    // bare native handle too, not only the Discord library's client, which asks for the same at
    // login): the generational collector leaves old objects alone between its major collections.
    lua_gc(lua_, LUA_GCGEN, 0, 0);
    luaL_openlibs(lua_);
    lua_pushlightuserdata(lua_, this);
    lua_setfield(lua_, LUA_REGISTRYINDEX, kRuntimeKey);
    register_native_modules(lua_);
    lua_pushlightuserdata(lua_, this);
    lua_setfield(lua_, LUA_REGISTRYINDEX, kModuleConfigKey);
    install_module_searcher(lua_);
}

Error Runtime::run_file(const std::string& path) {
    if (!platform::path_exists(path)) {
        return Error(kErrIo, "runtime", "run", "Script not found: " + path);
    }
    std::string source;
    if (!platform::read_file(path, source)) {
        return Error(kErrIo, "runtime", "run", "Could not read script: " + path);
    }
    lua_State* L = lua_;
    lua_pushcfunction(L, traceback_handler);
    const int handler = lua_gettop(L);
    const std::string chunk_name = "@" + path;
    if (luaL_loadbufferx(L, source.data(), source.size(), chunk_name.c_str(), nullptr) != LUA_OK) {
        Error error = error_from_lua(L, "runtime", "load");
        lua_settop(L, handler - 1);
        return error;
    }
    if (lua_pcall(L, 0, LUA_MULTRET, handler) != LUA_OK) {
        Error error = error_from_lua(L, "runtime", "run");
        lua_settop(L, handler - 1);
        return error;
    }
    lua_remove(L, handler);
    return {};
}

int Runtime::run_loop_if_needed() {
    if (keep_alive_.load() > 0 || event_loop_.has_work()) {
        // The loop forgets a stop requested before it runs; so do the workers.
        hold_workers(false);
        event_loop_.run([this] { return keep_alive_.load() > 0; });
    }
    return 0;
}

void Runtime::stop() {
    event_loop_.stop();
    hold_workers(true);
}

void Runtime::hold_workers(bool held) {
    for (WorkerPool* pool : {worker_pool_.get(), rest_pool_.get()}) {
        if (pool == nullptr)
            continue;
        if (held) {
            pool->hold();
        } else {
            pool->resume();
        }
    }
}

void Runtime::listen_stdin(int callback_ref, int end_ref) {
    if (stdin_listener_) {
        stdin_listener_->add_callback(callback_ref, end_ref);
    } else {
        stdin_listener_ = std::make_unique<StdinListener>(*this, callback_ref, end_ref);
    }
}

int Runtime::add_shutdown_hook(std::function<void()> hook) {
    const int id = next_shutdown_hook_++;
    shutdown_hooks_.emplace(id, std::move(hook));
    return id;
}

void Runtime::remove_shutdown_hook(int id) {
    shutdown_hooks_.erase(id);
}

void Runtime::run_shutdown_hooks() {
    auto hooks = std::move(shutdown_hooks_);
    shutdown_hooks_.clear();
    for (auto& [id, hook] : hooks) {
        hook();
    }
}

void Runtime::shutdown() {
    if (initialized_) {
        event_loop_.shutdown();
        // Nothing queued starts any more, and running requests end now instead of after their
        // timeouts and retries; their results would be dropped by the closed loop anyway.
        hold_workers(true);
        cancellation_->cancel();
        run_shutdown_hooks();
        // Readers post into the loop; stop them before anything they use goes away.
        stdin_listener_.reset();
        for (WorkerPool* pool : {worker_pool_.get(), rest_pool_.get()}) {
            if (pool != nullptr)
                pool->shutdown();
        }
        lua_close(lua_);
        lua_ = nullptr;
        Socket::cleanup();
        initialized_ = false;
    } else if (lua_ != nullptr) {
        lua_close(lua_);
        lua_ = nullptr;
    }
    stdin_listener_.reset();
    worker_pool_.reset();
    rest_pool_.reset();
}

}  // namespace kiln
