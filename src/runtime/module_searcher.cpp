#include "runtime/module_searcher.hpp"

#include <lua.hpp>

#include <string>
#include <vector>

#include "platform/paths.hpp"
#include "runtime/embedded_modules.hpp"
#include "runtime/log.hpp"
#include "runtime/modules/native_module_table.hpp"
#include "runtime/runtime.hpp"

namespace kiln {

namespace {

constexpr const char* kModuleConfigKey = "kiln.module_config";

Runtime* configured_runtime(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kModuleConfigKey);
    auto* runtime = static_cast<Runtime*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return runtime;
}

// The chunk is called with the module name as its only argument; errors propagate unchanged.
int call_loaded_chunk(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

int native_loader(lua_State* L) {
    auto open = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
    return open(L);
}

int file_loader(lua_State* L) {
    const char* path = lua_tostring(L, lua_upvalueindex(1));
    if (luaL_loadfile(L, path) != LUA_OK) {
        return lua_error(L);
    }
    return call_loaded_chunk(L);
}

int embedded_loader(lua_State* L) {
    auto* module = static_cast<const EmbeddedModule*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (luaL_loadbuffer(L, module->source, module->source_length, module->chunk_name) != LUA_OK) {
        return lua_error(L);
    }
    return call_loaded_chunk(L);
}

std::vector<std::string> candidate_files(const Runtime& runtime, const std::string& rel) {
    const RuntimeConfig& config = runtime.config();
    const std::string exe_modules = platform::join_path(config.exe_dir, "modules");
    const std::string cwd_modules = platform::join_path(config.cwd, "modules");
    return {
        platform::join_path(config.module_dir, rel + ".lua"),
        platform::join_path(config.module_dir, rel + "/init.lua"),
        platform::join_path(exe_modules, rel + ".lua"),
        platform::join_path(exe_modules, rel + "/init.lua"),
        platform::join_path(cwd_modules, rel + ".lua"),
        platform::join_path(cwd_modules, rel + "/init.lua"),
        platform::join_path(config.cwd, rel + ".lua"),
    };
}

bool search_native(lua_State* L, const char* name) {
    for (const auto& module : native_modules()) {
        if (std::string_view(name) == module.name) {
            lua_pushlightuserdata(L, reinterpret_cast<void*>(module.open));
            lua_pushcclosure(L, native_loader, 1);
            lua_pushstring(L, name);
            return true;
        }
    }
    return false;
}

bool search_disk(lua_State* L, const std::string& name) {
    Runtime* runtime = configured_runtime(L);
    if (runtime == nullptr) {
        return false;
    }
    std::string rel = name;
    for (char& c : rel) {
        if (c == '.')
            c = '/';
    }
    for (const auto& path : candidate_files(*runtime, rel)) {
        if (platform::path_exists(path)) {
            lua_pushlstring(L, path.data(), path.size());
            lua_pushcclosure(L, file_loader, 1);
            lua_pushlstring(L, path.data(), path.size());
            if (logger().enabled(LogLevel::Debug)) {
                logger().debug("modules", "loaded " + name + " from " + path);
            }
            return true;
        }
    }
    return false;
}

bool search_embedded(lua_State* L, const std::string& name) {
    const EmbeddedModule* module = find_embedded_module(name);
    if (module == nullptr) {
        return false;
    }
    lua_pushlightuserdata(L, const_cast<EmbeddedModule*>(module));
    lua_pushcclosure(L, embedded_loader, 1);
    lua_pushstring(L, module->chunk_name);
    if (logger().enabled(LogLevel::Debug)) {
        logger().debug("modules", "loaded embedded module " + name);
    }
    return true;
}

}  // namespace

int module_searcher(lua_State* L) {
    const char* raw_name = luaL_checkstring(L, 1);
    std::string name = raw_name;
    if (logger().enabled(LogLevel::Trace)) {
        logger().trace("modules", "resolve " + name);
    }
    if (search_native(L, raw_name) || search_disk(L, name) || search_embedded(L, name)) {
        return 2;
    }
    lua_pushfstring(L, "\n\tno kiln module '%s'", raw_name);
    return 1;
}

void install_module_searcher(lua_State* L) {
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "searchers");
    const lua_Integer count = static_cast<lua_Integer>(lua_rawlen(L, -1));
    for (lua_Integer i = count; i >= 1; --i) {
        lua_rawgeti(L, -1, i);
        lua_rawseti(L, -2, i + 1);
    }
    lua_pushcfunction(L, module_searcher);
    lua_rawseti(L, -2, 1);
    lua_pop(L, 2);
}

}  // namespace kiln
