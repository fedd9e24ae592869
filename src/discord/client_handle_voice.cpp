// The voice methods of the client handle: voice connections by guild, the voice_open callback,
// and the listen callbacks that receive packets and speaking changes.
//
// Invariants:
// - Lua thread only; the voice threads reach this handle only through their connections'
//   events, which are retired when a connection is closed. Every connection is closed before
//   the handle is destroyed, so no task reaches a destroyed connection or a collected handle.
// - A voice_open callback is called at most once (ready or failure, whichever is delivered
//   first), and its reference is released exactly once: after the call, or when the connection
//   is closed before it.
// - A listen reference is looked up when a packet is delivered, so a replaced or released one
//   is never called.
// - A guild's player (client_handle_player.cpp) is stopped before its connection is closed or
//   dropped after a failure.
#include <lua.hpp>

#include <atomic>
#include <utility>

#include "discord/client_handle.hpp"
#include "runtime/log.hpp"
#include "runtime/lua_callback.hpp"
#include "runtime/runtime.hpp"

namespace kiln::discord {
namespace {

using discordvoice::VoiceConnection;
using discordvoice::VoiceOpenOptions;
using discordvoice::VoiceRtpPacket;

constexpr const char* kCategory = "discord";

// The Lua function given to voice_open, shared by the ready and error callbacks of the
// connection. While it waits it keeps the program running, like any pending request.
class VoiceOpenCallback {
  public:
    VoiceOpenCallback(Runtime& runtime, int ref) : runtime_(runtime), ref_(ref) {
        if (present()) {
            runtime_.retain();
        }
    }
    ~VoiceOpenCallback() { release(); }
    VoiceOpenCallback(const VoiceOpenCallback&) = delete;
    VoiceOpenCallback& operator=(const VoiceOpenCallback&) = delete;

    bool present() const { return ref_ != LUA_NOREF && ref_ != LUA_REFNIL; }

    // Calls the function with nil (no message) or the message, once; later calls do nothing.
    // A failing function is logged unless `quiet`.
    void call(const std::string* message, bool quiet = false) {
        if (called_.exchange(true) || !present()) {
            return;
        }
        lua_State* L = runtime_.lua_state();
        const auto push_argument = [message](lua_State* state) {
            if (message != nullptr) {
                lua_pushlstring(state, message->data(), message->size());
            } else {
                lua_pushnil(state);
            }
            return 1;
        };
        if (L != nullptr && quiet) {
            const int base = lua_gettop(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref_);
            push_argument(L);
            (void)lua_pcall(L, 1, 0, 0);
            lua_settop(L, base);
        } else if (L != nullptr) {
            call_registry_function(L, ref_, push_argument, kCategory, "voice callback failed");
        }
        release();
    }

  private:
    void release() {
        if (!present()) {
            return;
        }
        lua_State* L = runtime_.lua_state();
        if (L != nullptr) {
            luaL_unref(L, LUA_REGISTRYINDEX, ref_);
        }
        ref_ = LUA_NOREF;
        runtime_.release();
    }

    Runtime& runtime_;
    int ref_;
    std::atomic<bool> called_{false};
};

bool has_required_fields(const VoiceOpenOptions& options) {
    return !options.endpoint.empty() && !options.token.empty() && !options.session_id.empty() &&
           !options.guild_id.empty() && !options.user_id.empty();
}

void push_packet(lua_State* L, const VoiceRtpPacket& packet) {
    lua_createtable(L, 0, 5);
    lua_pushliteral(L, "packet");
    lua_setfield(L, -2, "kind");
    lua_pushinteger(L, packet.ssrc);
    lua_setfield(L, -2, "ssrc");
    lua_pushinteger(L, packet.sequence);
    lua_setfield(L, -2, "sequence");
    lua_pushinteger(L, packet.timestamp);
    lua_setfield(L, -2, "timestamp");
    lua_pushlstring(L, packet.opus.data(), packet.opus.size());
    lua_setfield(L, -2, "opus");
}

}  // namespace

Error ClientHandle::voice_open(VoiceOpenOptions options, int callback_ref) {
    auto callback = std::make_shared<VoiceOpenCallback>(runtime_, callback_ref);
    if (!has_required_fields(options)) {
        Error error(kErrDiscord, "discord", "Voice.open",
                    "Voice open requires endpoint, token, session, guild, and user");
        if (!callback->present()) {
            return error;
        }
        callback->call(&error.message, true);
        return {};
    }

    const std::string guild = options.guild_id;
    if (voice_connections_.count(guild) != 0) {
        voice_player_stop(guild);
    }
    voice_close_connection(guild);
    auto& slot = voice_connections_[guild];
    slot = std::make_unique<VoiceConnection>(runtime_.event_loop());
    VoiceConnection* connection = slot.get();
    // The callbacks run on the Lua thread through the connection's events, which its close()
    // retires: `this` outlives every one of them.
    Error error = connection->open(
        std::move(options), [callback] { callback->call(nullptr); },
        [this, guild, connection, callback](const Error& failure) {
            voice_failed(guild, connection, failure);
            callback->call(&failure.message);
        });
    if (error) {
        voice_close_connection(guild);
        if (!callback->present()) {
            return error;
        }
        callback->call(&error.message);
    }
    return {};
}

// A connection ended by itself: it leaves the handle, and the failure is logged once.
void ClientHandle::voice_failed(const std::string& guild, const VoiceConnection* connection,
                                const Error& error) {
    const auto found = voice_connections_.find(guild);
    if (found != voice_connections_.end() && found->second.get() == connection) {
        // Its player sends through it: that player goes first.
        voice_player_stop(guild);
        release_listen_callback(guild);
        // Destroying the connection retires its events; this callback runs on a copy.
        voice_connections_.erase(found);
    }
    logger().error(kCategory, error.message);
}

void ClientHandle::voice_close(const std::string& guild) {
    voice_player_stop(guild);
    release_listen_callback(guild);
    voice_close_connection(guild);
}

void ClientHandle::voice_close_connection(const std::string& guild) {
    const auto found = voice_connections_.find(guild);
    if (found == voice_connections_.end()) {
        return;
    }
    // Taken out of the map first: closing may run callbacks' destructors, never Lua.
    std::unique_ptr<VoiceConnection> connection = std::move(found->second);
    voice_connections_.erase(found);
    connection->close();
}

void ClientHandle::voice_speak(const std::string& guild, bool speaking) {
    const auto found = voice_connections_.find(guild);
    if (found != voice_connections_.end()) {
        found->second->set_speaking(speaking);
    }
}

Error ClientHandle::voice_play(const std::string& guild, std::span<const std::uint8_t> opus) {
    const auto found = voice_connections_.find(guild);
    if (found == voice_connections_.end()) {
        return Error(kErrDiscord, "discord", "Voice.play", "No voice connection for this guild");
    }
    return found->second->send_opus(opus);
}

Error ClientHandle::voice_silence(const std::string& guild) {
    const auto found = voice_connections_.find(guild);
    if (found == voice_connections_.end()) {
        return Error(kErrDiscord, "discord", "Voice.play", "No voice connection for this guild");
    }
    return found->second->send_silence();
}

bool ClientHandle::voice_ready(const std::string& guild) const {
    const auto found = voice_connections_.find(guild);
    return found != voice_connections_.end() && found->second->is_ready();
}

void ClientHandle::voice_listen(const std::string& guild, int callback_ref) {
    const auto found = voice_connections_.find(guild);
    if (found == voice_connections_.end()) {
        if (lua_State* L = runtime_.lua_state()) {
            luaL_unref(L, LUA_REGISTRYINDEX, callback_ref);
        }
        return;
    }
    release_listen_callback(guild);
    listen_callbacks_[guild] = callback_ref;
    found->second->set_packet_callback(
        [this, guild](const VoiceRtpPacket& packet) { deliver_voice_packet(guild, packet); });
    found->second->set_speaking_callback(
        [this, guild](std::uint32_t ssrc, const std::string& user_id, bool speaking) {
            deliver_voice_speaking(guild, ssrc, user_id, speaking);
        });
}

void ClientHandle::deliver_voice_packet(const std::string& guild, const VoiceRtpPacket& packet) {
    const auto found = listen_callbacks_.find(guild);
    lua_State* L = runtime_.lua_state();
    if (found == listen_callbacks_.end() || L == nullptr) {
        return;
    }
    call_registry_function(
        L, found->second,
        [&packet](lua_State* state) {
            push_packet(state, packet);
            return 1;
        },
        kCategory, "voice packet callback failed");
}

void ClientHandle::deliver_voice_speaking(const std::string& guild, std::uint32_t ssrc,
                                          const std::string& user_id, bool speaking) {
    const auto found = listen_callbacks_.find(guild);
    lua_State* L = runtime_.lua_state();
    if (found == listen_callbacks_.end() || L == nullptr) {
        return;
    }
    call_registry_function(
        L, found->second,
        [&](lua_State* state) {
            lua_createtable(state, 0, 4);
            lua_pushliteral(state, "speaking");
            lua_setfield(state, -2, "kind");
            lua_pushinteger(state, ssrc);
            lua_setfield(state, -2, "ssrc");
            lua_pushlstring(state, user_id.data(), user_id.size());
            lua_setfield(state, -2, "userId");
            lua_pushboolean(state, speaking);
            lua_setfield(state, -2, "speaking");
            return 1;
        },
        kCategory, "voice speaking callback failed");
}

void ClientHandle::release_listen_callback(const std::string& guild) {
    const auto found = listen_callbacks_.find(guild);
    if (found == listen_callbacks_.end()) {
        return;
    }
    const int ref = found->second;
    listen_callbacks_.erase(found);
    if (lua_State* L = runtime_.lua_state()) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
}

void ClientHandle::release_voice() {
    while (!players_.empty()) {
        // A copy: stopping erases the map entry that holds the key.
        const std::string guild = players_.begin()->first;
        voice_player_stop(guild);
    }
    while (!player_callbacks_.empty()) {
        release_player_callback(player_callbacks_.begin()->first);
    }
    while (!listen_callbacks_.empty()) {
        release_listen_callback(listen_callbacks_.begin()->first);
    }
    while (!voice_connections_.empty()) {
        voice_close_connection(voice_connections_.begin()->first);
    }
}

}  // namespace kiln::discord
