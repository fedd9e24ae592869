// The Lua-facing half of Error: conversion from a failed Lua call and raising the runtime error
// text. Kept apart from error.cpp so code without a Lua state (parsers, fuzz targets) does not
// pull in Lua.
#include "runtime/lua_error.hpp"

#include <cstdlib>

#include <lua.hpp>

namespace kiln {

namespace {

constexpr std::string_view kTracebackMarker = "\nstack traceback:";

std::string lua_value_message(lua_State* L) {
    int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t length = 0;
        // lua_tolstring converts numbers in place; work on a copy to leave the stack untouched.
        lua_pushvalue(L, -1);
        const char* text = lua_tolstring(L, -1, &length);
        std::string message(text, length);
        lua_pop(L, 1);
        return message;
    }
    return "Lua error";
}

std::string current_traceback(lua_State* L) {
    luaL_traceback(L, L, nullptr, 1);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string traceback(text, length);
    lua_pop(L, 1);
    return traceback;
}

}  // namespace

Error error_from_lua(lua_State* L, std::string module, std::string function) {
    std::string message = lua_value_message(L);
    std::string traceback;
    size_t split = message.size() >= 17 ? message.find(kTracebackMarker) : std::string::npos;
    if (split != std::string::npos) {
        traceback = message.substr(split + 1);
        message.resize(split);
    } else {
        traceback = current_traceback(L);
    }
    return Error(kErrLua, std::move(module), std::move(function), std::move(message),
                 std::move(traceback));
}

void raise_lua_error(lua_State* L, const std::string& module, const std::string& function,
                     const std::string& message) {
    {
        std::string text = lua_error_text(module, function, message);
        lua_pushlstring(L, text.data(), text.size());
    }
    lua_error(L);
    std::abort();  // lua_error never returns
}

std::string lua_error_text(const std::string& module, const std::string& function,
                           const std::string& message) {
    std::string out = "Runtime Error\n\nModule: ";
    out += module.empty() ? std::string("runtime") : module;
    out += "\nFunction: ";
    out += function.empty() ? std::string("unknown") : function;
    out += "\n\nError:\n";
    out += message.empty() ? std::string("Unknown error") : message;
    return out;
}

}  // namespace kiln
