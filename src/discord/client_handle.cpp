#include "discord/client_handle.hpp"

#include <lua.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "discord/bot_token.hpp"
#include "discord/gateway/gateway_url.hpp"
#include "runtime/log.hpp"
#include "runtime/lua_async.hpp"
#include "runtime/lua_callback.hpp"
#include "runtime/lua_http_response.hpp"
#include "runtime/lua_json_document.hpp"
#include "runtime/runtime.hpp"

namespace kiln::discord {
namespace {

constexpr const char* kCategory = "discord";

// The outcome of one REST request, handed from the worker to the Lua thread.
struct RestOutcome {
    HttpResponse response;
    Error error;
    std::optional<JsonDocument> json;  // the body parsed on the worker, when it is JSON
};

// What call_dispatch converts: the event and the shapes its data is converted with.
struct Dispatch {
    const GatewayEvent& event;
    std::shared_ptr<LuaJsonShapes> shapes;
};

// Runs in protected mode: client:_dispatch(event, data, name) when the client offers it.
// Arguments: the client, the event name, the dispatch type, the Dispatch (light userdata).
int call_dispatch(lua_State* L) {
    if (!lua_istable(L, 1)) {
        return 0;
    }
    lua_getfield(L, 1, "_dispatch");
    if (!lua_isfunction(L, -1)) {
        return 0;
    }
    const auto* dispatch = static_cast<const Dispatch*>(lua_touserdata(L, 4));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    push_json_view(L, dispatch->event.data(), *dispatch->shapes);
    lua_pushvalue(L, 3);
    lua_call(L, 4, 0);
    return 0;
}

// Runs in protected mode: client:_emit("error", text) when the client offers it.
int call_emit_error(lua_State* L) {
    if (!lua_istable(L, 1)) {
        return 0;
    }
    lua_getfield(L, 1, "_emit");
    if (!lua_isfunction(L, -1)) {
        return 0;
    }
    lua_pushvalue(L, 1);
    lua_pushliteral(L, "error");
    lua_pushvalue(L, 2);
    lua_call(L, 3, 0);
    return 0;
}

// Runs in protected mode: client:_sessionEnded(text) when the client offers it; `text` is the
// error block of the failure that ended the session, or nil.
int call_session_ended(lua_State* L) {
    if (!lua_istable(L, 1)) {
        return 0;
    }
    lua_getfield(L, 1, "_sessionEnded");
    if (!lua_isfunction(L, -1)) {
        return 0;
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 0);
    return 0;
}

void push_response(lua_State* L, const RestOutcome& outcome) {
    push_http_response(L, outcome.response);
    if (outcome.json) {
        push_json_view(L, outcome.json->root());
        lua_setfield(L, -2, "json");
    }
}

}  // namespace

ClientHandle::ClientHandle(Runtime& runtime)
    : runtime_(runtime),
      rest_(std::make_shared<RateLimiter>()),
      client_ref_(LUA_NOREF),
      shapes_(std::make_shared<LuaJsonShapes>()) {
    // A request in progress when the runtime shuts down ends at once.
    rest_.set_cancellation(runtime_.cancellation());
    // A REST job parked in a rate-limit wait must not hold up the worker pool at shutdown.
    shutdown_hook_ =
        runtime_.add_shutdown_hook([limiter = rest_.limiter()] { limiter->interrupt(); });
}

ClientHandle::~ClientHandle() {
    // Player events still queued find the handle gone.
    alive_.reset();
    release_voice();
    runtime_.remove_shutdown_hook(shutdown_hook_);
    if (gateway_) {
        gateway_->stop();
    }
    release_client();
    shapes_->release(runtime_.lua_state());
    gateway_.reset();
    rest_.limiter()->interrupt();
    // A collected handle can no longer log out; the session it kept alive is over.
    release_keep_alive();
}

void ClientHandle::bind(lua_State* L, int index) {
    release_client();
    lua_pushvalue(L, index);
    client_ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

void ClientHandle::release_client() {
    lua_State* L = runtime_.lua_state();
    if (L != nullptr && client_ref_ != LUA_NOREF) {
        luaL_unref(L, LUA_REGISTRYINDEX, client_ref_);
    }
    client_ref_ = LUA_NOREF;
}

Error ClientHandle::login(std::string token, std::int64_t intents, int shard_id, int shard_count) {
    intents_ = intents;
    if (!is_valid_bot_token(token)) {
        return Error(kErrDiscord, "discord", "Client.login", "Invalid bot token");
    }
    // A setting that cannot be used is refused, never replaced by Discord's own host: the bot
    // author pointed the client elsewhere on purpose.
    if (const Error& base_error = rest_.base_error()) {
        return Error(base_error.code, "discord", "Client.login", base_error.message);
    }
    GatewayOptions options;
    Error url_error;
    options.url = gateway_url(url_error);
    if (url_error) {
        return url_error;
    }
    const GatewayEnvironment environment = gateway_environment(true);
    options.zlib_stream = environment.zlib_stream;
    options.behind_proxy = environment.behind_proxy;
    rest_.set_token(token);
    rest_.limiter()->resume();
    last_error_.clear();
    gateway_.reset();
    gateway_ = std::make_unique<Gateway>(runtime_.event_loop(), make_websocket_transport(),
                                         std::move(options));
    gateway_->set_shard(shard_id, shard_count);
    gateway_->set_callbacks([this](const GatewayEvent& event) { deliver_event(event); },
                            [this](const Error& error) { deliver_error(error); },
                            [this] { session_ended(); });
    if (Error error = gateway_->start(std::move(token), intents)) {
        return error;
    }
    hold_keep_alive();
    return {};
}

void ClientHandle::logout() {
    release_voice();
    if (gateway_) {
        gateway_->stop();
    }
    rest_.limiter()->interrupt();
    release_keep_alive();
    runtime_.stop();
}

void ClientHandle::hold_keep_alive() {
    if (!holds_keep_alive_) {
        runtime_.retain();
        holds_keep_alive_ = true;
    }
}

void ClientHandle::release_keep_alive() {
    if (holds_keep_alive_) {
        holds_keep_alive_ = false;
        runtime_.release();
    }
}

// The gateway ended by itself for good (Discord refused the session): nothing will arrive any
// more, so the client no longer keeps the program running, and the Lua client is told so that
// it stops its own timers too.
void ClientHandle::session_ended() {
    release_keep_alive();
    lua_State* L = runtime_.lua_state();
    const int base = lua_gettop(L);
    if (!lua_checkstack(L, 8)) {
        return;
    }
    lua_pushcfunction(L, traceback_handler);
    lua_pushcfunction(L, call_session_ended);
    lua_rawgeti(L, LUA_REGISTRYINDEX, client_ref_);
    if (last_error_.empty()) {
        lua_pushnil(L);
    } else {
        lua_pushlstring(L, last_error_.data(), last_error_.size());
    }
    // As with events, the listener may log in again or drop the handle: `this` is not used after.
    if (lua_pcall(L, 2, 0, base + 1) != LUA_OK) {
        log_lua_error(L, kCategory, "session end handling failed");
    }
    lua_settop(L, base);
}

void ClientHandle::deliver_event(const GatewayEvent& event) {
    lua_State* L = runtime_.lua_state();
    const int base = lua_gettop(L);
    if (!lua_checkstack(L, 8)) {
        logger().error(kCategory, "event dispatch failed");
        return;
    }
    lua_pushcfunction(L, traceback_handler);
    lua_pushcfunction(L, call_dispatch);
    lua_rawgeti(L, LUA_REGISTRYINDEX, client_ref_);
    lua_pushlstring(L, event.event.data(), event.event.size());
    lua_pushlstring(L, event.name.data(), event.name.size());
    Dispatch dispatch{event, shapes_};
    lua_pushlightuserdata(L, &dispatch);
    // The listener may log out, log in again or drop the handle: nothing of `this` is used
    // after the call (the shapes are used only before the Lua client is called).
    if (lua_pcall(L, 4, 0, base + 1) != LUA_OK) {
        log_lua_error(L, kCategory, "event dispatch failed");
    }
    lua_settop(L, base);
}

void ClientHandle::deliver_error(const Error& error) {
    lua_State* L = runtime_.lua_state();
    const int base = lua_gettop(L);
    last_error_ = error.format();
    if (lua_checkstack(L, 8)) {
        lua_pushcfunction(L, call_emit_error);
        lua_rawgeti(L, LUA_REGISTRYINDEX, client_ref_);
        lua_pushlstring(L, last_error_.data(), last_error_.size());
        (void)lua_pcall(L, 2, 0, 0);  // a failing error listener is ignored
        lua_settop(L, base);
    }
    logger().error(kCategory, error.message);
}

void ClientHandle::rest(std::string method, std::string path, RestBody body, int callback_ref) {
    AsyncCall<RestOutcome> call;
    call.callback = {callback_ref, kCategory, "REST callback failed"};
    // The request carries its own copy of the REST client: a later login changes nothing for
    // it, and it never reaches this handle.
    call.work = [rest = rest_, method = std::move(method), path = std::move(path),
                 body = std::move(body), has_callback = call.callback.present()]() mutable {
        RestOutcome outcome;
        outcome.response =
            rest.request(method, path, std::move(body.body), body.content_type, outcome.error);
        // Only a callback looks at the parsed body; most sends have none.
        if (has_callback && !outcome.error && !outcome.response.body.empty()) {
            Error parse_error;
            JsonDocument parsed = JsonDocument::parse(outcome.response.body, parse_error);
            if (!parse_error) {
                outcome.json = std::move(parsed);
            }
        }
        return outcome;
    };
    call.on_exception = [](const std::exception& exception) {
        RestOutcome outcome;
        outcome.error = Error(kErrRuntime, "discord", "Rest.request", exception.what());
        return outcome;
    };
    // callback(nil, response) or callback(error text, nil)
    call.push_arguments = [](lua_State* L, const RestOutcome& outcome) {
        return push_error_or_value(L, outcome.error,
                                   [&](lua_State* state) { push_response(state, outcome); });
    };
    // Without a callback a failure would go unnoticed: it is logged.
    call.unclaimed = [](const RestOutcome& outcome) {
        if (outcome.error) {
            logger().error(kCategory, outcome.error.message);
        }
    };
    // REST has workers of its own: script HTTP requests, however many or slow, never delay it.
    run_async(runtime_, *runtime_.rest_pool(), std::move(call));
}

}  // namespace kiln::discord
