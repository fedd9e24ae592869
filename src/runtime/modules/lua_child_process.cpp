// The ChildProcess userdata of the runtime module: write, read, kill, running, pid, exitStatus.
#include "runtime/modules/lua_child_process.hpp"

#include <lua.hpp>

#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "runtime/child_process.hpp"
#include "runtime/error.hpp"
#include "runtime/lua_error.hpp"
#include "runtime/lua_values.hpp"
#include "voice/voice_tools.hpp"

namespace kiln {

namespace {

constexpr const char* kMetatable = "kiln.runtime.ChildProcess";

ChildProcess& check_process(lua_State* L) {
    return *static_cast<ChildProcess*>(luaL_checkudata(L, 1, kMetatable));
}

int l_child_write(lua_State* L) {
    ChildProcess& process = check_process(L);
    size_t length = 0;
    const char* line = luaL_checklstring(L, 2, &length);
    lua_pushboolean(L, process.write_line(std::string_view(line, length)));
    return 1;
}

int l_child_read(lua_State* L) {
    ChildProcess& process = check_process(L);
    lua_Integer timeout = luaL_optinteger(L, 2, 0);
    auto line = process.read_line(static_cast<int>(timeout));
    if (!line) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, line->data(), line->size());
    return 1;
}

int l_child_kill(lua_State* L) {
    check_process(L).close();
    return 0;
}

int l_child_running(lua_State* L) {
    lua_pushboolean(L, check_process(L).running());
    return 1;
}

// The exit code (or nil) and the ending signal (or nil), once `running` has seen the child end.
int l_child_exit_status(lua_State* L) {
    const platform::ExitStatus status = check_process(L).termination();
    if (status.code >= 0) {
        lua_pushinteger(L, status.code);
    } else {
        lua_pushnil(L);
    }
    if (status.signal >= 0) {
        lua_pushinteger(L, status.signal);
    } else {
        lua_pushnil(L);
    }
    return 2;
}

int l_child_pid(lua_State* L) {
    lua_pushinteger(L, check_process(L).pid());
    return 1;
}

// Closing leaves the object valid and without heap memory, so a userdata that another finalizer
// brings back to life still behaves like a killed process.
int l_child_gc(lua_State* L) {
    check_process(L).close();
    return 0;
}

void push_metatable(lua_State* L) {
    if (luaL_newmetatable(L, kMetatable)) {
        static const luaL_Reg methods[] = {
            {"__gc", l_child_gc},
            {"write", l_child_write},
            {"read", l_child_read},
            {"kill", l_child_kill},
            {"running", l_child_running},
            {"pid", l_child_pid},
            {"exitStatus", l_child_exit_status},
            {nullptr, nullptr},
        };
        luaL_setfuncs(L, methods, 0);
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
}

// A string or number field of the options table, or "".
std::string string_field(lua_State* L, int table, const char* name) {
    return lua_text_field(L, table, name).value_or(std::string());
}

std::vector<std::string> args_field(lua_State* L, int table) {
    std::vector<std::string> args;
    lua_getfield(L, table, "args");
    if (lua_istable(L, -1)) {
        const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, -1));
        for (lua_Integer i = 1; i <= count; ++i) {
            lua_rawgeti(L, -1, i);
            if (std::optional<std::string> arg = lua_text(L, -1)) {
                args.push_back(std::move(*arg));
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return args;
}

std::map<std::string, std::string> env_field(lua_State* L, int table) {
    std::map<std::string, std::string> env;
    lua_getfield(L, table, "env");
    if (lua_istable(L, -1)) {
        lua_pushnil(L);
        while (lua_next(L, -2) != 0) {
            // lua_text converts a number key on a copy, so the traversal stays intact.
            std::optional<std::string> name = lua_text(L, -2);
            std::optional<std::string> value = lua_text(L, -1);
            if (name && value) {
                env[std::move(*name)] = std::move(*value);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return env;
}

}  // namespace

int l_runtime_spawn_process(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    std::string file = string_field(L, 1, "file");
    if (file.empty()) {
        raise_lua_error(L, "runtime", "spawnProcess", "file is required");
    }
    if (file.find('/') == std::string::npos && file.find('\\') == std::string::npos) {
        if (std::string found = discordvoice::find_tool(file); !found.empty()) {
            file = found;
        }
    }
    std::vector<std::string> args = args_field(L, 1);
    std::map<std::string, std::string> env = env_field(L, 1);

    auto* process = new (lua_newuserdatauv(L, sizeof(ChildProcess), 0)) ChildProcess();
    push_metatable(L);
    lua_setmetatable(L, -2);
    Error error = process->start(file, args, env, true);
    if (!error.ok()) {
        process->close();
        lua_pop(L, 1);
        lua_pushnil(L);
        lua_pushlstring(L, error.message.data(), error.message.size());
        return 2;
    }
    return 1;
}

}  // namespace kiln
