// Feeds arbitrary bytes to a gateway session as received text messages (split at 0xFF bytes, so
// one input can be a sequence such as Hello, dispatches, invalid session), over a transport that
// only records what is sent. The session must never crash, and everything it sends must be JSON
// with an integer "op". Events reach the event loop and are delivered; each event's data is
// converted to Lua straight from the parsed document (with shapes kept across the events of an
// input, as a client handle keeps them) and must equal the conversion of its Json tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "discord/gateway/gateway.hpp"
#include "discord/gateway/gateway_testing.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/log.hpp"
#include "runtime/lua_json.hpp"
#include "runtime/lua_json_document.hpp"
#include "runtime/lua_json_shapes.hpp"

namespace {

class RecordingTransport final : public kiln::discord::GatewayTransport {
  public:
    kiln::Error connect(const std::string&) override { return {}; }
    kiln::Error send_text(std::string_view text) override {
        kiln::Error error;
        const kiln::Json payload = kiln::Json::parse(text, error);
        if (error || !payload.get("op").is_integer()) {
            std::abort();
        }
        return {};
    }
    kiln::Error read(kiln::WebSocketMessage&) override {
        return kiln::Error(kiln::kErrNetwork, "network", "Socket.recv", "Receive timed out")
            .with_cause(kiln::ErrorCause::TimedOut);
    }
    void set_read_timeout(int) override {}
    void close(int, std::string_view) override { open_ = false; }
    bool connected() const override { return open_; }

  private:
    bool open_ = true;
};

struct Conversion {
    kiln::JsonView data;
    kiln::LuaJsonShapes* shapes;
};

// In protected mode: both conversions of the data, compared through their JSON encodings.
int compare_conversions(lua_State* L) {
    const auto* conversion = static_cast<const Conversion*>(lua_touserdata(L, 1));
    kiln::push_json(L, conversion->data.to_json());
    kiln::push_json_view(L, conversion->data, *conversion->shapes);
    if (kiln::lua_to_json(L, -2).dump() != kiln::lua_to_json(L, -1).dump()) {
        std::abort();
    }
    return 0;
}

void check_conversion(lua_State* L, kiln::LuaJsonShapes& shapes,
                      const kiln::discord::GatewayEvent& event) {
    Conversion conversion{event.data(), &shapes};
    lua_pushcfunction(L, compare_conversions);
    lua_pushlightuserdata(L, &conversion);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        std::abort();  // nothing in a payload may make a conversion fail
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* sink = [] {
        std::FILE* file = std::fopen("/dev/null", "w");
        kiln::logger().set_streams(file, file);
        kiln::logger().set_level(kiln::LogLevel::Trace);  // the trace lines get built too
        return file;
    }();
    (void)sink;

    kiln::EventLoop loop;
    kiln::discord::GatewayOptions options;
    options.invalid_session_pause_ms = 0;
    std::size_t delivered = 0;
    // One Lua state and one set of shapes per input, all freed by its end (memory kept across
    // inputs would make libFuzzer look for leaks after every one).
    lua_State* L = luaL_newstate();
    kiln::LuaJsonShapes shapes;
    {
        kiln::discord::Gateway gateway(loop, std::make_unique<RecordingTransport>(), options);
        gateway.set_callbacks(
            [&](const kiln::discord::GatewayEvent& event) {
                ++delivered;
                check_conversion(L, shapes, event);
            },
            [](const kiln::Error&) {}, [] {});
        kiln::discord::GatewayTesting testing(gateway);
        testing.prepare("fuzz-token-0123456789abcdef", 33281);
        gateway.enqueue(4, kiln::Json::object());
        kiln::discord::GatewayConnection& connection = testing.connection();
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        while (true) {
            const std::size_t cut = rest.find('\xFF');
            (void)connection.handle_text(std::string(rest.substr(0, cut)));
            connection.heartbeat_tick();
            connection.flush_outbox();
            if (cut == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(cut + 1);
        }
        loop.run({});
    }
    shapes.release(L);
    lua_close(L);
    return 0;
}
