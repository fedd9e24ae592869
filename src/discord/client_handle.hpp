#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "discord/gateway/gateway.hpp"
#include "discord/lua_rest_body.hpp"
#include "discord/rest/rate_limiter.hpp"
#include "discord/rest/rest.hpp"
#include "runtime/error.hpp"
#include "runtime/lua_json_shapes.hpp"

struct lua_State;

namespace kiln {
class Runtime;
}

namespace kiln::discord {

// The native side of one Lua client (the userdata behind `_discord.create_handle()`): its REST
// client with a rate limiter, at most one gateway session, and the Lua client table that
// receives events. Every method runs on the Lua thread; the gateway thread and the worker pool
// reach it only through tasks of the event loop, and those tasks never outlive what they use
// (gateway tasks are retired with their gateway; REST tasks carry their own copies).
class ClientHandle {
  public:
    explicit ClientHandle(Runtime& runtime);
    ~ClientHandle();
    ClientHandle(const ClientHandle&) = delete;
    ClientHandle& operator=(const ClientHandle&) = delete;

    // Links the Lua table at `index` as the client that receives events and errors.
    void bind(lua_State* L, int index);

    // Starts a new gateway session (a previous one is stopped and destroyed first). Fails with
    // "Invalid bot token" for tokens shorter than 20 bytes or holding spaces or control bytes
    // (the rule REST applies too).
    Error login(std::string token, std::int64_t intents, int shard_id, int shard_count);
    // Stops the gateway (it stays until the next login), gives back the keep-alive count and
    // stops the event loop so the program can end.
    void logout();

    // Starts a REST request on the worker pool; `callback_ref` (a registry reference or
    // LUA_NOREF) receives (nil, response) or (error text, nil) on the Lua thread.
    void rest(std::string method, std::string path, RestBody body, int callback_ref);

    Gateway* gateway() { return gateway_.get(); }

  private:
    void deliver_event(const GatewayEvent& event);
    void deliver_error(const Error& error);
    void session_ended();
    void hold_keep_alive();
    void release_keep_alive();
    void release_client();

    Runtime& runtime_;
    Rest rest_;
    std::unique_ptr<Gateway> gateway_;
    // Voice connections and players by guild belong here, before the client reference.
    int client_ref_;
    // Key strings of the event payloads' shapes, for converting them to Lua. Shared with the
    // conversion under way, which a collection of the handle (the garbage collector runs while
    // tables are made) must not cut short.
    std::shared_ptr<LuaJsonShapes> shapes_;
    int shutdown_hook_ = 0;
    std::int64_t intents_ = 0;
    bool holds_keep_alive_ = false;
};

}  // namespace kiln::discord
