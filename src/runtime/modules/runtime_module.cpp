// The `runtime` native module: identification, logging, timers, stopping, coroutines, files,
// child processes, line-oriented standard output and input, and the voice-tools check.
#include <lua.hpp>

#include <cstring>
#include <exception>
#include <string>

#include "platform/paths.hpp"
#include "platform/standard_streams.hpp"
#include "runtime/log.hpp"
#include "runtime/lua_async.hpp"
#include "runtime/lua_error.hpp"
#include "runtime/modules/lua_child_process.hpp"
#include "runtime/modules/native_modules.hpp"
#include "runtime/modules/runtime_module.hpp"
#include "runtime/runtime.hpp"
#include "voice/voice_tools.hpp"

namespace kiln {

namespace {

Runtime& require_runtime(lua_State* L, const char* function) {
    Runtime* runtime = Runtime::from_state(L);
    if (runtime == nullptr) {
        raise_lua_error(L, "runtime", function, "Runtime is not initialized");
    }
    return *runtime;
}

std::string optional_string(lua_State* L, int index, const char* fallback) {
    size_t length = 0;
    const char* text = luaL_optlstring(L, index, fallback, &length);
    return std::string(text, length);
}

int l_runtime_log(lua_State* L) {
    std::string level = optional_string(L, 1, "info");
    std::string category = optional_string(L, 2, "script");
    size_t length = 0;
    const char* message = luaL_checklstring(L, 3, &length);
    logger().log(Logger::parse_level(level), category, std::string_view(message, length));
    return 0;
}

int add_lua_timer(lua_State* L, bool repeat) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_Integer delay = luaL_checkinteger(L, 2);
    Runtime& runtime = require_runtime(L, repeat ? "setInterval" : "setTimeout");
    lua_pushvalue(L, 1);
    auto id = runtime.lua_timers().add(runtime, L, delay, repeat);
    lua_pushinteger(L, static_cast<lua_Integer>(id));
    return 1;
}

int l_runtime_timeout(lua_State* L) {
    return add_lua_timer(L, false);
}

int l_runtime_interval(lua_State* L) {
    return add_lua_timer(L, true);
}

int l_runtime_clear_timer(lua_State* L) {
    lua_Integer id = luaL_checkinteger(L, 1);
    Runtime& runtime = require_runtime(L, "clearTimer");
    if (id > 0) {
        runtime.lua_timers().clear(runtime, static_cast<EventLoop::TimerId>(id));
    }
    return 0;
}

int l_runtime_stop(lua_State* L) {
    if (Runtime* runtime = Runtime::from_state(L)) {
        runtime->stop();
    }
    return 0;
}

int l_runtime_spawn(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    lua_pushcfunction(L, traceback_handler);  // 2
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "resume");  // 4
    lua_getfield(L, -2, "create");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);  // the coroutine, at 5
    lua_remove(L, 3);   // drop the coroutine table; resume at 3, coroutine at 4
    if (lua_pcall(L, 1, 2, 2) != LUA_OK) {
        return lua_error(L);
    }
    return 2;
}

int l_runtime_read_file(lua_State* L) {
    std::string path = luaL_checkstring(L, 1);
    std::string content;
    if (!platform::read_file(path, content)) {
        lua_pushnil(L);
        lua_pushliteral(L, "Could not read file");
        return 2;
    }
    lua_pushlstring(L, content.data(), content.size());
    return 1;
}

}  // namespace

int l_runtime_exe_path(lua_State* L) {
    std::string path = platform::executable_path();
    lua_pushlstring(L, path.data(), path.size());
    return 1;
}

int l_runtime_write_stdout(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    std::string line(text, strnlen(text, length));
    line += '\n';
    lua_pushboolean(L, platform::write_standard_output(line.data(), line.size()));
    return 1;
}

// listenStdin(onLine[, onEnd]): onEnd runs once when standard input reaches its end.
int l_listen_stdin(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (!lua_isnoneornil(L, 2)) {
        luaL_checktype(L, 2, LUA_TFUNCTION);
    }
    Runtime& runtime = require_runtime(L, "listenStdin");
    lua_pushvalue(L, 1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    int end_ref = LUA_NOREF;
    if (lua_isfunction(L, 2)) {
        lua_pushvalue(L, 2);
        end_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    runtime.listen_stdin(ref, end_ref);
    return 0;
}

namespace {

int l_ensure_voice_tools(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    Runtime& runtime = require_runtime(L, "ensureVoiceTools");
    lua_pushvalue(L, 1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    AsyncCall<Error> call;
    call.callback = {ref, "runtime", "ensureVoiceTools callback failed"};
    call.work = [] { return discordvoice::ensure_voice_tools(); };
    call.on_exception = [](const std::exception& exception) {
        return Error(kErrRuntime, "discordvoice", "ensureVoiceTools", exception.what());
    };
    // callback(nil) or callback(error text)
    call.push_arguments = [](lua_State* state, const Error& outcome) {
        return push_error_or_nil(state, outcome);
    };
    run_async(runtime, std::move(call));
    return 0;
}

}  // namespace

int open_runtime_module(lua_State* L) {
    static const luaL_Reg functions[] = {
        {"log", l_runtime_log},
        {"setTimeout", l_runtime_timeout},
        {"setInterval", l_runtime_interval},
        {"clearTimer", l_runtime_clear_timer},
        {"stop", l_runtime_stop},
        {"spawn", l_runtime_spawn},
        {"readFile", l_runtime_read_file},
        {"exePath", l_runtime_exe_path},
        {"spawnProcess", l_runtime_spawn_process},
        {"writeStdout", l_runtime_write_stdout},
        {"listenStdin", l_listen_stdin},
        {"ensureVoiceTools", l_ensure_voice_tools},
        {nullptr, nullptr},
    };
    luaL_newlib(L, functions);
    lua_pushliteral(L, "Ravelin");
    lua_setfield(L, -2, "name");
    lua_pushstring(L, Runtime::kVersion);
    lua_setfield(L, -2, "version");
    lua_pushstring(L, Runtime::kModuleVersion);
    lua_setfield(L, -2, "moduleVersion");
    return 1;
}

}  // namespace kiln
