// The `_discord` native module: client handles (gateway session, REST calls, presence and
// payloads for one Lua client) and intent names, plus the runtime functions that the Lua
// library's sharding needs under the names it uses.
#include <lua.hpp>

#include <climits>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "discord/client_handle.hpp"
#include "discord/gateway/gateway_url.hpp"
#include "discord/gateway/intents.hpp"
#include "discord/lua_rest_body.hpp"
#include "discord/rest/api_base.hpp"
#include "runtime/lua_error.hpp"
#include "runtime/lua_json.hpp"
#include "runtime/lua_values.hpp"
#include "runtime/modules/lua_child_process.hpp"
#include "runtime/modules/native_modules.hpp"
#include "runtime/modules/runtime_module.hpp"
#include "runtime/runtime.hpp"

namespace kiln {
namespace {

using discord::ClientHandle;

constexpr const char* kHandleMetatable = "kiln.discord.ClientHandle";

// The userdata holds a pointer so that a collected handle can be recognised (null).
struct HandleBox {
    // Owned by the userdata. l_discord_gc deletes it and leaves null, which check_handle then
    // refuses.
    ClientHandle* handle;
};

// Never returns, so callers such as check_handle can go on to use values they only reach on
// success. Every error it raises is tagged with the "discord" module and the given function name.
[[noreturn]] void raise(lua_State* L, const char* function, const std::string& message) {
    raise_lua_error(L, "discord", function, message);
}

// Argument 1 must be a userdata carrying kHandleMetatable, or luaL_checkudata raises a type error.
// A handle whose __gc has already run raises here instead of reaching freed memory.
ClientHandle& check_handle(lua_State* L) {
    auto* box = static_cast<HandleBox*>(luaL_checkudata(L, 1, kHandleMetatable));
    if (box->handle == nullptr) {
        raise(L, "ClientHandle", "The client handle has been closed");
    }
    return *box->handle;
}

// An absent or nil argument yields the fallback. The range check comes before the narrowing cast,
// so 2147483648 raises an argument error instead of wrapping to a negative int.
int check_int(lua_State* L, int index, lua_Integer fallback) {
    const lua_Integer value = luaL_optinteger(L, index, fallback);
    luaL_argcheck(L, value >= INT_MIN && value <= INT_MAX, index, "value out of range");
    return static_cast<int>(value);
}

// Copies with the explicit length, so embedded zero bytes survive. A number argument is accepted
// and converted to its text by luaL_checklstring.
std::string check_string(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

int l_discord_create(lua_State* L) {
    Runtime* runtime = Runtime::from_state(L);
    if (runtime == nullptr || !runtime->initialized()) {
        raise(L, "Client.create", "Runtime is not initialized");
    }
    // The pointer is set to null before the metatable is attached, so __gc, whenever it runs, sees
    // either null or a fully constructed handle and never an uninitialised pointer.
    auto* box = static_cast<HandleBox*>(lua_newuserdatauv(L, sizeof(HandleBox), 0));
    box->handle = nullptr;
    luaL_setmetatable(L, kHandleMetatable);
    box->handle = new ClientHandle(*runtime);
    return 1;
}

// The box is cleared before the delete, so a second __gc call or a later method call on the same
// userdata sees null. Deleting null does nothing.
int l_discord_gc(lua_State* L) {
    auto* box = static_cast<HandleBox*>(luaL_checkudata(L, 1, kHandleMetatable));
    ClientHandle* handle = box->handle;
    box->handle = nullptr;
    delete handle;
    return 0;
}

int l_discord_bind(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    handle.bind(L, 2);
    return 0;
}

int l_discord_login(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    std::string token = check_string(L, 2);
    // Absent arguments pass 0 intents, shard id -1 and shard count 0 to login. Any error login
    // returns becomes a Lua error.
    const lua_Integer intents = luaL_optinteger(L, 3, 0);
    const int shard_id = check_int(L, 4, -1);
    const int shard_count = check_int(L, 5, 0);
    if (Error error = handle.login(std::move(token), intents, shard_id, shard_count)) {
        raise(L, "Client.login", error.message);
    }
    return 0;
}

int l_discord_logout(lua_State* L) {
    check_handle(L).logout();
    return 0;
}

int l_discord_rest(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    std::string method = check_string(L, 2);
    std::string path = check_string(L, 3);
    Runtime* runtime = Runtime::from_state(L);
    if (runtime == nullptr || runtime->rest_pool() == nullptr) {
        raise(L, "Client.rest", "Runtime is not initialized");
    }
    // The body is read before any registry reference is taken, so an error raised while reading it
    // leaves no reference behind.
    discord::RestBody body = discord::read_rest_body(L, 4);
    int callback_ref = LUA_NOREF;
    // Only a function becomes a callback; any other value at 5 passes LUA_NOREF. The reference is
    // handed to handle.rest.
    if (lua_isfunction(L, 5)) {
        lua_pushvalue(L, 5);
        callback_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    handle.rest(std::move(method), std::move(path), std::move(body), callback_ref);
    return 0;
}

int l_discord_ready(lua_State* L) {
    discord::Gateway* gateway = check_handle(L).gateway();
    // Reports false both when there is no gateway and when it is not yet ready.
    lua_pushboolean(L, gateway != nullptr && gateway->is_ready());
    return 1;
}

int l_discord_ping(lua_State* L) {
    discord::Gateway* gateway = check_handle(L).gateway();
    // -1 stands for "no gateway", distinct from any latency the gateway reports.
    lua_pushinteger(L, gateway != nullptr ? gateway->latency() : -1);
    return 1;
}

int l_discord_last_ping_timestamp(lua_State* L) {
    discord::Gateway* gateway = check_handle(L).gateway();
    lua_pushinteger(L, gateway != nullptr ? gateway->last_ping_timestamp() : 0);
    return 1;
}

int l_discord_presence(lua_State* L) {
    discord::Gateway* gateway = check_handle(L).gateway();
    // A non-table argument or a missing gateway is silently ignored. Only a failure from
    // set_presence raises.
    if (!lua_istable(L, 2) || gateway == nullptr) {
        return 0;
    }
    Json presence = lua_to_json(L, 2, "discord", "Client.setPresence");
    if (Error error = gateway->set_presence(std::move(presence))) {
        raise(L, "Client.setPresence", error.message);
    }
    return 0;
}

int l_discord_send(lua_State* L) {
    discord::Gateway* gateway = check_handle(L).gateway();
    const lua_Integer op = luaL_checkinteger(L, 2);
    // The op is range-checked before the gateway check, so a bad op raises an argument error even
    // while disconnected.
    luaL_argcheck(L, op >= INT_MIN && op <= INT_MAX, 2, "value out of range");
    if (gateway == nullptr) {
        raise(L, "Client.send", "Gateway is not connected");
    }
    // Anything other than a table at 3 sends an empty object as the payload.
    Json data = lua_istable(L, 3) ? lua_to_json(L, 3, "discord", "Client.send") : Json::object();
    if (Error error = gateway->enqueue(static_cast<int>(op), std::move(data))) {
        raise(L, "Client.send", error.message);
    }
    return 0;
}

// A channel id given as a string or a number, as text; null for anything else (leave voice).
Json channel_id_at(lua_State* L, int index) {
    std::optional<std::string> id = lua_text(L, index);
    return id ? Json(std::move(*id)) : Json();
}

int l_discord_voice_state(lua_State* L) {
    discord::Gateway* gateway = check_handle(L).gateway();
    // The guild is checked before the gateway, so a missing guild raises an argument error first.
    std::string guild = check_string(L, 2);
    if (gateway == nullptr) {
        raise(L, "Client.voiceState", "Gateway is not connected");
    }
    // The two flags use Lua truthiness: nil or false give false, and anything else, including 0 or
    // "", gives true.
    Json::Object data{{"guild_id", std::move(guild)},
                      {"channel_id", channel_id_at(L, 3)},
                      {"self_mute", lua_toboolean(L, 4) != 0},
                      {"self_deaf", lua_toboolean(L, 5) != 0}};
    // The four fields are sent as opcode 4 through the gateway's queue.
    if (Error error = gateway->enqueue(4, Json(std::move(data)))) {
        raise(L, "Client.voiceState", error.message);
    }
    return 0;
}

// Voice methods. An option counts when it is a non-empty string or a number; the snake-case key
// comes first, the camel-case one (when given) second.
std::string voice_option(lua_State* L, const char* snake, const char* camel) {
    // The camel-case key is read only when the snake-case one is missing or empty. For example,
    // {session_id = "", sessionId = "abc"} yields "abc", while {session_id = "x", sessionId = "y"}
    // yields "x". When neither key is usable the option is the empty string.
    std::optional<std::string> value = lua_text_field(L, 2, snake);
    if ((!value || value->empty()) && camel != nullptr) {
        value = lua_text_field(L, 2, camel);
    }
    return value ? std::move(*value) : std::string();
}

int l_discord_voice_open(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    luaL_checktype(L, 2, LUA_TTABLE);
    discordvoice::VoiceOpenOptions options;
    // endpoint and token have no camel-case alias.
    options.endpoint = voice_option(L, "endpoint", nullptr);
    options.token = voice_option(L, "token", nullptr);
    options.session_id = voice_option(L, "session_id", "sessionId");
    options.guild_id = voice_option(L, "guild_id", "guildId");
    options.user_id = voice_option(L, "user_id", "userId");
    options.channel_id = voice_option(L, "channel_id", "channelId");
    int callback_ref = LUA_NOREF;
    // The callback reference is taken after all options are read and handed to voice_open, which
    // owns its release.
    if (lua_isfunction(L, 3)) {
        lua_pushvalue(L, 3);
        callback_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // voice_open returns an error only when no callback was given. With a callback, failures go to
    // the callback, so this raises only in the callback-less case.
    if (Error error = handle.voice_open(std::move(options), callback_ref)) {
        raise(L, "Voice.open", error.message);
    }
    return 0;
}

int l_discord_voice_close(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    handle.voice_close(check_string(L, 2));
    return 0;
}

int l_discord_voice_speak(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    const std::string guild = check_string(L, 2);
    // Lua truthiness again: a missing argument stops speaking.
    handle.voice_speak(guild, lua_toboolean(L, 3) != 0);
    return 0;
}

// true, or false and the message.
int push_send_result(lua_State* L, const Error& error) {
    if (!error) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushboolean(L, 0);
    lua_pushlstring(L, error.message.data(), error.message.size());
    return 2;
}

int l_discord_voice_play(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    const std::string guild = check_string(L, 2);
    std::size_t length = 0;
    // The span borrows the Lua string's bytes. It stays valid for the call because the string
    // remains at stack index 3 until this function returns.
    const char* opus = luaL_checklstring(L, 3, &length);
    return push_send_result(
        L, handle.voice_play(guild, {reinterpret_cast<const std::uint8_t*>(opus), length}));
}

int l_discord_voice_silence(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    return push_send_result(L, handle.voice_silence(check_string(L, 2)));
}

int l_discord_voice_ready(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    lua_pushboolean(L, handle.voice_ready(check_string(L, 2)));
    return 1;
}

int l_discord_voice_listen(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    const std::string guild = check_string(L, 2);
    // A function is required here, unlike the optional callbacks elsewhere. The new reference goes
    // to voice_listen, which releases it itself when the guild has no connection.
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_pushvalue(L, 3);
    handle.voice_listen(guild, luaL_ref(L, LUA_REGISTRYINDEX));
    return 0;
}

int l_discord_voice_play_file(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    const std::string guild = check_string(L, 2);
    const std::string input = check_string(L, 3);
    int callback_ref = LUA_NOREF;
    if (lua_isfunction(L, 4)) {
        lua_pushvalue(L, 4);
        callback_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // A failed start is returned as false and a message, not raised. By then voice_play_file has
    // already released the callback reference.
    return push_send_result(L, handle.voice_play_file(guild, input, callback_ref));
}

int l_discord_voice_player_pause(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    handle.voice_player_pause(check_string(L, 2));
    return 0;
}

int l_discord_voice_player_unpause(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    handle.voice_player_unpause(check_string(L, 2));
    return 0;
}

int l_discord_voice_player_stop(lua_State* L) {
    ClientHandle& handle = check_handle(L);
    handle.voice_player_stop(check_string(L, 2));
    return 0;
}

int l_discord_intent_bit(lua_State* L) {
    std::size_t length = 0;
    const char* name = luaL_checklstring(L, 1, &length);
    lua_pushinteger(L, discord::intent_value(std::string_view(name, length)));
    return 1;
}

// The REST API base every client handle uses (KILN_DISCORD_API when it passes its checks), so
// requests made outside a handle, such as the recommended shard count, go to the same host. A
// value that is set but unusable raises the same error a handle would give.
int l_discord_api_base(lua_State* L) {
    Error error;
    // api_base reports an unusable setting through `error`. In that case the returned text is not
    // pushed.
    const std::string base = discord::api_base(error);
    if (!error.ok()) {
        raise(L, "api_base", error.message);
    }
    lua_pushlstring(L, base.data(), base.size());
    return 1;
}

// Whether a gateway proxy holds the real connections (KILN_DISCORD_GATEWAY_PROXY=1 with
// KILN_DISCORD_GATEWAY): it then paces identifies, and a sharding manager does not.
int l_discord_gateway_proxy(lua_State* L) {
    // Pushes an explicit 1 or 0, so Lua always receives a boolean.
    lua_pushboolean(L, discord::gateway_environment(false).behind_proxy ? 1 : 0);
    return 1;
}

// A fresh secret for one shard child: 16 bytes of the system's secure generator as 32 hex digits.
int l_discord_shard_key(lua_State* L) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::uint8_t> bytes;
    try {
        // A generator failure surfaces as a C++ exception and is turned into a Lua error here.
        bytes = random_bytes(16);
    } catch (const std::exception& exception) {
        raise(L, "shard_key", exception.what());
    }
    std::string key;
    // High nibble first: the byte 0xA7 becomes "a7", so 16 bytes give 32 lowercase hex digits.
    for (std::uint8_t byte : bytes) {
        key += kHex[byte >> 4];
        key += kHex[byte & 0x0f];
    }
    lua_pushlstring(L, key.data(), key.size());
    return 1;
}

// The metatable of client handles, created once per Lua state; "__index" is the metatable
// itself, so the methods are found on every handle. The voice methods join this table.
void ensure_handle_metatable(lua_State* L) {
    // luaL_newmetatable pushes the existing table and returns 0 when the name is already
    // registered. That copy is popped so the stack is left as it was found.
    if (luaL_newmetatable(L, kHandleMetatable) == 0) {
        lua_pop(L, 1);
        return;
    }
    static const luaL_Reg kMethods[] = {
        {"__gc", l_discord_gc},
        {"bind", l_discord_bind},
        {"login", l_discord_login},
        {"logout", l_discord_logout},
        {"rest", l_discord_rest},
        {"ready", l_discord_ready},
        {"ping", l_discord_ping},
        {"lastPingTimestamp", l_discord_last_ping_timestamp},
        {"presence", l_discord_presence},
        {"send", l_discord_send},
        {"voice_state", l_discord_voice_state},
        {"voice_open", l_discord_voice_open},
        {"voice_close", l_discord_voice_close},
        {"voice_speak", l_discord_voice_speak},
        {"voice_play", l_discord_voice_play},
        {"voice_silence", l_discord_voice_silence},
        {"voice_ready", l_discord_voice_ready},
        {"voice_listen", l_discord_voice_listen},
        {"voice_play_file", l_discord_voice_play_file},
        {"voice_player_pause", l_discord_voice_player_pause},
        {"voice_player_unpause", l_discord_voice_player_unpause},
        {"voice_player_stop", l_discord_voice_player_stop},
        {nullptr, nullptr},
    };
    // __gc is part of the table before any handle receives it, so every handle made by
    // l_discord_create is marked for finalization.
    luaL_setfuncs(L, kMethods, 0);
    // A copy of the metatable is pushed because lua_setfield pops the value it stores. The final
    // pop removes the metatable itself.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

}  // namespace

int open_discord_module(lua_State* L) {
    // The metatable is created before the library table exists, so the luaL_setmetatable call in
    // create_handle always finds it.
    ensure_handle_metatable(L);
    // Besides the handle constructor and the helpers above, the runtime's process and stdio
    // functions are exposed here under the names the Lua sharding code calls.
    static const luaL_Reg kFunctions[] = {
        {"create_handle", l_discord_create},
        {"intent_bit", l_discord_intent_bit},
        {"exe_path", l_runtime_exe_path},
        {"spawn_process", l_runtime_spawn_process},
        {"write_stdout", l_runtime_write_stdout},
        {"listen_stdin", l_listen_stdin},
        {"api_base", l_discord_api_base},
        {"shard_key", l_discord_shard_key},
        {"gateway_proxy", l_discord_gateway_proxy},
        {nullptr, nullptr},
    };
    luaL_newlib(L, kFunctions);
    return 1;
}

}  // namespace kiln
