// The player methods of the client handle: one stream player per guild, sending through the
// guild's voice connection, with a Lua callback for its events.
//
// Invariants:
// - Lua thread only; a player thread reaches this handle only through the events its player
//   posts to the event loop.
// - A player is stopped and destroyed before the connection it sends through is closed, so its
//   thread never reaches a closed connection.
// - Every stop or replacement raises the guild's generation. A posted event carries the
//   generation its player started under and a weak reference to the handle's liveness token:
//   it calls Lua only while the token lives and the generation is unchanged, so events of a
//   stopped or replaced player, or of a collected handle, touch nothing.
// - A player callback reference is released exactly once: when its player is stopped or
//   replaced, or at once when the start fails.
#include <lua.hpp>

#include <utility>

#include "discord/client_handle.hpp"
#include "runtime/lua_callback.hpp"
#include "runtime/runtime.hpp"

namespace kiln::discord {
namespace {

using discordvoice::StreamPlayer;
using discordvoice::StreamPlayerConnection;
using discordvoice::VoiceConnection;

constexpr const char* kCategory = "discordvoice";

// The player's view of a voice connection. The connection takes its own locks for these calls,
// which come from the player thread.
class ConnectionForPlayer final : public StreamPlayerConnection {
  public:
    explicit ConnectionForPlayer(VoiceConnection& connection) : connection_(connection) {}

    bool ready() const override { return connection_.is_ready(); }
    Error send_opus(std::span<const std::uint8_t> frame) override {
        return connection_.send_opus(frame);
    }
    void set_speaking(bool speaking) override { connection_.set_speaking(speaking); }

  private:
    VoiceConnection& connection_;
};

}  // namespace

Error ClientHandle::voice_play_file(const std::string& guild, const std::string& input,
                                    int callback_ref) {
    const bool has_callback = callback_ref != LUA_NOREF && callback_ref != LUA_REFNIL;
    const auto release_reference = [this, callback_ref, has_callback] {
        lua_State* L = runtime_.lua_state();
        if (has_callback && L != nullptr) {
            luaL_unref(L, LUA_REGISTRYINDEX, callback_ref);
        }
    };
    const auto found = voice_connections_.find(guild);
    if (found == voice_connections_.end() || !found->second->is_ready()) {
        release_reference();
        return Error(kErrDiscord, "discord", "Voice.playFile",
                     "No ready voice connection for this guild");
    }
    voice_player_stop(guild);

    ActivePlayer active;
    active.connection = std::make_unique<ConnectionForPlayer>(*found->second);
    active.player = std::make_unique<StreamPlayer>();
    const std::uint32_t generation = player_generations_[guild];
    // Runs on the Lua thread; `this` is reached only while the liveness token lives.
    auto on_event = [this, alive = std::weak_ptr<int>(alive_), guild, generation](
                        const std::string& event, const std::string& error) {
        if (alive.expired()) {
            return;
        }
        deliver_player_event(guild, generation, event, error);
    };
    if (Error error = active.player->start(active.connection.get(), &runtime_.event_loop(), input,
                                           std::move(on_event))) {
        release_reference();
        return error;
    }
    players_[guild] = std::move(active);
    if (has_callback) {
        player_callbacks_[guild] = callback_ref;
    }
    return {};
}

void ClientHandle::deliver_player_event(const std::string& guild, std::uint32_t generation,
                                        const std::string& event, const std::string& error) {
    const auto current = player_generations_.find(guild);
    if (current == player_generations_.end() || current->second != generation) {
        return;
    }
    const auto callback = player_callbacks_.find(guild);
    lua_State* L = runtime_.lua_state();
    if (callback == player_callbacks_.end() || L == nullptr) {
        return;
    }
    // The callback may stop the player or drop the handle: nothing here is used after it.
    call_registry_function(
        L, callback->second,
        [&event, &error](lua_State* state) {
            if (error.empty()) {
                lua_pushnil(state);
            } else {
                lua_pushlstring(state, error.data(), error.size());
            }
            lua_pushlstring(state, event.data(), event.size());
            return 2;
        },
        kCategory, "audio player callback failed");
}

void ClientHandle::voice_player_pause(const std::string& guild) {
    const auto found = players_.find(guild);
    if (found != players_.end()) {
        found->second.player->pause();
    }
}

void ClientHandle::voice_player_unpause(const std::string& guild) {
    const auto found = players_.find(guild);
    if (found != players_.end()) {
        found->second.player->unpause();
    }
}

void ClientHandle::voice_player_stop(const std::string& guild_id) {
    // A copy: callers may pass a key of the players map, whose node is erased below.
    const std::string guild = guild_id;
    ++player_generations_[guild];
    const auto found = players_.find(guild);
    if (found != players_.end()) {
        // Taken out of the map first; stopping joins the player thread and reaps ffmpeg.
        ActivePlayer active = std::move(found->second);
        players_.erase(found);
        active.player->stop();
    }
    release_player_callback(guild);
}

void ClientHandle::release_player_callback(const std::string& guild) {
    const auto found = player_callbacks_.find(guild);
    if (found == player_callbacks_.end()) {
        return;
    }
    const int ref = found->second;
    player_callbacks_.erase(found);
    if (lua_State* L = runtime_.lua_state()) {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
}

}  // namespace kiln::discord
