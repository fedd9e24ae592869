#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "discord/gateway/gateway.hpp"
#include "discord/lua_rest_body.hpp"
#include "discord/rest/rate_limiter.hpp"
#include "discord/rest/rest.hpp"
#include "runtime/error.hpp"
#include "voice/stream_player.hpp"
#include "voice/stream_player_connection.hpp"
#include "voice/voice_connection.hpp"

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

    // Voice (client_handle_voice.cpp). Lua thread.
    //
    // Opens the guild's voice connection (closing one it already has). `callback_ref` (a
    // registry reference or LUA_NOREF) is called once: with nil when the connection is ready,
    // or with the error message when it fails first; the reference is released after that call,
    // or when the connection is closed before either. Returns the error to raise, which happens
    // only when there is no callback and the options are incomplete or the open fails at once.
    Error voice_open(discordvoice::VoiceOpenOptions options, int callback_ref);
    // Releases the guild's listen callback and closes its connection; unknown guilds are fine.
    void voice_close(const std::string& guild);
    void voice_speak(const std::string& guild, bool speaking);
    // "No voice connection for this guild", or what sending the frame gave.
    Error voice_play(const std::string& guild, std::span<const std::uint8_t> opus);
    Error voice_silence(const std::string& guild);
    bool voice_ready(const std::string& guild) const;
    // Installs `callback_ref` as the guild's receiver of packets and speaking changes (the
    // previous one is released); without a connection the reference is released at once.
    void voice_listen(const std::string& guild, int callback_ref);

    // Players (client_handle_player.cpp). Lua thread.
    //
    // Starts a player for `input` on the guild's ready connection, replacing the guild's
    // current one; `callback_ref` (a registry reference or LUA_NOREF) receives (error, event)
    // for each of its events and is released when the player is stopped or replaced, or at
    // once when this fails ("No ready voice connection for this guild", or the start error).
    Error voice_play_file(const std::string& guild, const std::string& input, int callback_ref);
    void voice_player_pause(const std::string& guild);
    void voice_player_unpause(const std::string& guild);
    // Raises the guild's generation, stops and destroys its player and releases its callback.
    void voice_player_stop(const std::string& guild);

  private:
    // A running player and the view of the voice connection it sends through; the player is
    // declared last so it is destroyed (stopped) first.
    struct ActivePlayer {
        std::unique_ptr<discordvoice::StreamPlayerConnection> connection;
        std::unique_ptr<discordvoice::StreamPlayer> player;
    };

    void deliver_event(const GatewayEvent& event);
    void deliver_error(const Error& error);
    void session_ended();
    void hold_keep_alive();
    void release_keep_alive();
    void release_client();
    // Stops every player, releases every listen callback and closes every voice connection
    // (logout, collection).
    void release_voice();
    void release_listen_callback(const std::string& guild);
    void release_player_callback(const std::string& guild);
    void deliver_player_event(const std::string& guild, std::uint32_t generation,
                              const std::string& event, const std::string& error);
    void voice_close_connection(const std::string& guild);
    void voice_failed(const std::string& guild, const discordvoice::VoiceConnection* connection,
                      const Error& error);
    void deliver_voice_packet(const std::string& guild, const discordvoice::VoiceRtpPacket& packet);
    void deliver_voice_speaking(const std::string& guild, std::uint32_t ssrc,
                                const std::string& user_id, bool speaking);

    Runtime& runtime_;
    Rest rest_;
    std::unique_ptr<Gateway> gateway_;
    // Voice connections and their listen callbacks by guild (players join them here).
    std::map<std::string, std::unique_ptr<discordvoice::VoiceConnection>> voice_connections_;
    std::map<std::string, int> listen_callbacks_;
    // Players, their callbacks and generations by guild. A generation rises every time the
    // guild's player is stopped or replaced; a player event counts only under its own.
    std::map<std::string, ActivePlayer> players_;
    std::map<std::string, int> player_callbacks_;
    std::map<std::string, std::uint32_t> player_generations_;
    // Lives as long as the handle; posted player events hold it weakly, so one that runs after
    // the handle was collected touches nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int client_ref_;
    // Key strings of the event payloads' shapes, for converting them to Lua. Shared with the
    // conversion under way, which a collection of the handle (the garbage collector runs while
    // tables are made) must not cut short.
    std::shared_ptr<LuaJsonShapes> shapes_;
    int shutdown_hook_ = 0;
    std::int64_t intents_ = 0;
    bool holds_keep_alive_ = false;
    // The error block of the last gateway failure, given to the client when the session ends.
    std::string last_error_;
};

}  // namespace kiln::discord
