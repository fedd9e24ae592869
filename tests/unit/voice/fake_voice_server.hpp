#pragma once

// The fake Discord voice server (tests/fakes/discord-voice.js) over TLS with the test CA, and a
// VoiceConnection driven against it on an event loop that the test pumps.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "runtime/event_loop.hpp"
#include "support/fake_server.hpp"
#include "unit/discord/gateway/gateway_test_support.hpp"
#include "voice/voice_connection.hpp"

namespace kiln::test {

class FakeVoiceServer {
  public:
    explicit FakeVoiceServer(std::vector<std::string> settings = {})
        : server_("discord-voice.js", args(std::move(settings))) {}

    bool started() const { return server_.started(); }
    // The endpoint of a voice server update naming a scenario: "127.0.0.1:PORT/scenario".
    std::string endpoint(const std::string& scenario) const {
        return "127.0.0.1:" + std::to_string(server_.port()) + "/" + scenario;
    }

    std::vector<Json> events(const std::string& kind) const {
        std::vector<Json> out;
        for (const auto& line : server_.events()) {
            Error error;
            Json event = Json::parse(line, error);
            if (!error && event.get_string("event", "") == kind) {
                out.push_back(std::move(event));
            }
        }
        return out;
    }
    // The client's payloads with op `op` on connection `index` (every connection when negative).
    std::vector<Json> received(int op, int index = -1) const {
        std::vector<Json> out;
        for (auto& event : events("received")) {
            if (event.get_int("op", -1) == op &&
                (index < 0 || event.get_int("index", -1) == index)) {
                out.push_back(event.get("d"));
            }
        }
        return out;
    }
    std::size_t count(const std::string& kind) const { return events(kind).size(); }
    bool wait_for(const std::string& needle, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return server_.wait_for_events(needle, count, timeout);
    }

  private:
    static std::vector<std::string> args(std::vector<std::string> settings) {
        std::vector<std::string> out = FakeServer::tls_args();
        for (auto& setting : settings) {
            out.push_back("--" + setting);
        }
        return out;
    }

    FakeServer server_;
};

// What reached the Lua-thread side of a connection: ready, errors, packets, speaking changes.
struct VoiceRecord {
    std::mutex mutex;
    int ready = 0;
    std::vector<Error> errors;
    std::vector<discordvoice::VoiceRtpPacket> packets;
    struct Speaking {
        std::uint32_t ssrc;
        std::string user_id;
        bool speaking;
    };
    std::vector<Speaking> speaking;

    std::size_t packet_count() {
        std::lock_guard lock(mutex);
        return packets.size();
    }
};

inline discordvoice::VoiceOpenOptions voice_options(const std::string& endpoint) {
    discordvoice::VoiceOpenOptions options;
    options.endpoint = endpoint;
    options.token = "voice-token-1";
    options.session_id = "session-1";
    options.guild_id = "1000000000000000001";
    options.user_id = "1300000000000000099";
    options.channel_id = "1100000000000000001";
    return options;
}

// Opens `connection` on `endpoint`, recording everything into `record`.
inline Error open_recorded(discordvoice::VoiceConnection& connection, VoiceRecord& record,
                           const std::string& endpoint) {
    connection.set_packet_callback([&record](const discordvoice::VoiceRtpPacket& packet) {
        std::lock_guard lock(record.mutex);
        record.packets.push_back(packet);
    });
    connection.set_speaking_callback(
        [&record](std::uint32_t ssrc, const std::string& user_id, bool speaking) {
            std::lock_guard lock(record.mutex);
            record.speaking.push_back({ssrc, user_id, speaking});
        });
    return connection.open(
        voice_options(endpoint),
        [&record] {
            std::lock_guard lock(record.mutex);
            ++record.ready;
        },
        [&record](const Error& error) {
            std::lock_guard lock(record.mutex);
            record.errors.push_back(error);
        });
}

}  // namespace kiln::test
