// The `http` native module: request(options, callback) runs one HTTP(S) exchange on the
// runtime's script pool and hands the outcome to the callback on the Lua thread. At most as many
// requests run at once as that pool has workers; the others wait in order. Discord REST requests
// have workers of their own, so script requests never hold them up.
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <lua.hpp>

#include "net/http_client.hpp"
#include "runtime/error.hpp"
#include "runtime/lua_async.hpp"
#include "runtime/lua_error.hpp"
#include "runtime/lua_http_response.hpp"
#include "runtime/lua_json.hpp"
#include "runtime/lua_values.hpp"
#include "runtime/modules/native_modules.hpp"
#include "runtime/runtime.hpp"

namespace kiln {
namespace {

constexpr std::int32_t kDefaultTimeoutMs = 20000;

// A string or a number (converted to its text) at `index`; false for anything else.
bool read_text(lua_State* L, int index, std::string& out) {
    std::optional<std::string> text = lua_text(L, index);
    if (!text)
        return false;
    out = std::move(*text);
    return true;
}

std::string read_method(lua_State* L) {
    lua_getfield(L, 1, "method");
    std::string method;
    if (!read_text(L, -1, method))
        method = "GET";
    lua_pop(L, 1);
    return method;
}

std::string read_url(lua_State* L) {
    lua_getfield(L, 1, "url");
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, -1, &length);
    std::string url(text, length);
    lua_pop(L, 1);
    return url;
}

// A string body is sent as it is; a table becomes compact JSON with its Content-Type.
void read_body(lua_State* L, HttpRequest& request) {
    lua_getfield(L, 1, "body");
    if (lua_istable(L, -1)) {
        request.body = lua_to_json(L, lua_gettop(L), "http", "request").dump(false);
        request.headers["Content-Type"] = "application/json";
    } else {
        read_text(L, -1, request.body);
    }
    lua_pop(L, 1);
}

void read_headers(lua_State* L, HttpRequest& request) {
    lua_getfield(L, 1, "headers");
    if (lua_istable(L, -1)) {
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            std::string name;
            std::string value;
            if (read_text(L, -2, name) && read_text(L, -1, value)) {
                request.headers[name] = value;
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// Milliseconds from a number or numeric string. A fraction is dropped (1500.7 waits 1500 ms) and
// values beyond 32 bits are clamped; anything else keeps the default.
std::int32_t read_timeout(lua_State* L) {
    lua_getfield(L, 1, "timeout");
    std::int32_t timeout = kDefaultTimeoutMs;
    int is_number = 0;
    const lua_Number value = lua_tonumberx(L, -1, &is_number);
    if (is_number && !std::isnan(value)) {
        constexpr double kMax = std::numeric_limits<std::int32_t>::max();
        constexpr double kMin = std::numeric_limits<std::int32_t>::min();
        timeout = static_cast<std::int32_t>(std::trunc(std::fmin(std::fmax(value, kMin), kMax)));
    }
    lua_pop(L, 1);
    return timeout;
}

void push_response(lua_State* L, const HttpResponse& response) {
    push_http_response(L, response);
    lua_pushlstring(L, response.reason.data(), response.reason.size());
    lua_setfield(L, -2, "statusText");
}

// The outcome of one request, handed from the worker to the Lua thread.
struct HttpOutcome {
    HttpResponse response;
    Error error;
};

// http.request(options, callback): returns true at once; the callback runs later.
int l_http_request(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    Runtime* runtime = Runtime::from_state(L);
    if (runtime == nullptr || !runtime->initialized() || runtime->worker_pool() == nullptr) {
        raise_lua_error(L, "http", "request", "Runtime is not initialized");
    }
    auto request = std::make_shared<HttpRequest>();
    request->method = read_method(L);
    request->url = read_url(L);
    read_body(L, *request);
    read_headers(L, *request);
    request->timeout_ms = read_timeout(L);
    // The request ends at once when the runtime shuts down.
    request->cancellation = runtime->cancellation();
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushvalue(L, 2);
    const int callback_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    AsyncCall<HttpOutcome> call;
    call.callback = {callback_ref, "http", "HTTP callback failed"};
    call.work = [request] {
        HttpOutcome outcome;
        outcome.response = HttpClient::execute(*request, outcome.error);
        return outcome;
    };
    call.on_exception = [](const std::exception& exception) {
        HttpOutcome outcome;
        outcome.error = Error(kErrRuntime, "http", "HttpClient.execute", exception.what());
        return outcome;
    };
    // callback(nil, response) or callback(error text, nil)
    call.push_arguments = [](lua_State* state, const HttpOutcome& outcome) {
        return push_error_or_value(state, outcome.error,
                                   [&](lua_State* s) { push_response(s, outcome.response); });
    };
    run_async(*runtime, std::move(call));
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

int open_http_module(lua_State* L) {
    static const luaL_Reg kFunctions[] = {
        {"request", l_http_request},
        {nullptr, nullptr},
    };
    luaL_newlib(L, kFunctions);
    return 1;
}

}  // namespace kiln
