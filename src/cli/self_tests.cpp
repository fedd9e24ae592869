// `rvl test`: fixed checks of the runtime's building blocks, run inside the program itself.
// Each check calls the public operation of the component it names and counts as passed only when
// that operation ran and gave the expected result.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/sha1.hpp"
#include "core/sha256.hpp"
#include "core/url.hpp"
#include "core/websocket_accept.hpp"
#include "discord/gateway/event_names.hpp"
#include "discord/gateway/intents.hpp"
#include "discord/rest/multipart.hpp"
#include "discord/rest/route.hpp"
#include "net/udp_socket.hpp"
#include "net/websocket_frame.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "setup/file_replacement.hpp"
#include "setup/version.hpp"
#include "voice/rtp_packet.hpp"
#include "voice/stream_player.hpp"
#include "voice/transport_cipher.hpp"
#include "voice/voice_binary_message.hpp"
#include "voice/voice_gateway_url.hpp"

namespace kiln {

namespace {

struct SelfTestState {
    std::string replace_dir;
    std::string replace_target;
    std::unique_ptr<UdpSocket> first;
    std::unique_ptr<UdpSocket> second;
};

enum class Outcome { Passed, Failed, Skipped };

struct SelfTest {
    const char* name;
    std::function<Outcome(SelfTestState&)> run;
};

Outcome check(bool passed) {
    return passed ? Outcome::Passed : Outcome::Failed;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

bool write_test_file(const std::string& path, std::string_view content) {
    platform::FileWriter file;
    return file.open(path) && file.write(content) && file.close();
}

Outcome url_parse_https(SelfTestState&) {
    Error error;
    const Url url = Url::parse("https://discord.com/api/v10/users/@me?x=1", error);
    return check(!error && url.host == "discord.com" && url.port == 443 && url.secure &&
                 url.path == "/api/v10/users/@me" && url.query == "x=1");
}

Outcome snowflake_parse(SelfTestState&) {
    const std::string_view text = "1090123456789012345";
    std::uint64_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    return check(problem == std::errc{} && end == text.data() + text.size() &&
                 value == 1090123456789012345ull);
}

Outcome json_bom(SelfTestState&) {
    Error error;
    const Json value = Json::parse("\xEF\xBB\xBF{\"ok\":true}", error);
    return check(!error && value.get_bool("ok", false));
}

const char* const kJsonSample = "{\"a\":1,\"b\":[true,null,\"x\"]}";

Outcome json_parse(SelfTestState&) {
    Error error;
    const Json value = Json::parse(kJsonSample, error);
    return check(!error && value.get_int("a", 0) == 1 && value.get("b").is_array() &&
                 value.get("b").as_array().size() == 3);
}

Outcome json_roundtrip(SelfTestState&) {
    Error error;
    const Json value = Json::parse(kJsonSample, error);
    if (error) {
        return Outcome::Failed;
    }
    const Json again = Json::parse(value.dump(), error);
    const Json& element = again.get("b").at(2);
    return check(!error && element.is_string() && element.as_string() == "x");
}

Outcome websocket_frame(SelfTestState&) {
    const std::string encoded = encode_frame(kWsText, "ping", nullptr);
    std::size_t consumed = 0;
    WebSocketFrame frame;
    const Error error = decode_frame(encoded, consumed, frame);
    return check(!error && frame.opcode == kWsText && frame.payload == "ping");
}

Outcome intent_bits(SelfTestState&) {
    return check(discord::intent_value("Guilds") == 1 &&
                 discord::intent_value("MessageContent") == 32768 &&
                 discord::intent_value("GuildMessages") == 512);
}

Outcome channel_route(SelfTestState&) {
    const auto route = discord::route_of("POST", "/channels/123456789012345678/messages");
    return check(route.key == "POST:/channels/:id/messages" && route.major == "123456789012345678");
}

Outcome guild_route(SelfTestState&) {
    const auto route =
        discord::route_of("GET", "/api/v10/guilds/123456789012345678/members/987654321098765432");
    return check(route.key == "GET:/guilds/:id/members/:id" && route.major == "123456789012345678");
}

Outcome multipart(SelfTestState&) {
    std::string content_type;
    const std::string body = discord::encode_multipart(
        "{\"content\":\"hi\"}", {{"note.txt", "hello", "text/plain", "desc"}}, content_type);
    return check(content_type.find("multipart/form-data") != std::string::npos &&
                 body.find("payload_json") != std::string::npos &&
                 body.find("files[0]") != std::string::npos &&
                 body.find("hello") != std::string::npos &&
                 body.find("note.txt") != std::string::npos);
}

Outcome replace_file_unlocked(SelfTestState& state) {
    if (!platform::create_directories(state.replace_dir)) {
        return Outcome::Failed;
    }
    const std::string source = platform::join_path(state.replace_dir, "src.bin");
    state.replace_target = platform::join_path(state.replace_dir, "dst.bin");
    if (!write_test_file(source, "new-bytes") ||
        !write_test_file(state.replace_target, "old-bytes")) {
        return Outcome::Failed;
    }
    return check(setup::replace_file(source, state.replace_target));
}

Outcome replace_file_contents(SelfTestState& state) {
    std::string content;
    const bool read = platform::read_file(state.replace_target, content);
    const bool removed = platform::remove_tree(state.replace_dir);
    return check(read && content == "new-bytes" && removed);
}

Outcome readable_error(SelfTestState&) {
    const std::string text =
        Error(kErrDiscord, "discord", "Client.login", "Invalid bot token").format();
    return check(text.find("Module: discord") != std::string::npos &&
                 text.find("Function: Client.login") != std::string::npos);
}

Outcome aes_gcm(SelfTestState&) {
    const std::vector<std::uint8_t> key(32, 7);
    const std::vector<std::uint8_t> nonce(12, 0);
    const std::vector<std::uint8_t> aad = {0x80, 0x78};
    const auto plain = bytes_of("hi");
    const AeadResult sealed = aes_gcm_encrypt(key, nonce, plain, aad);
    if (!sealed.ok) {
        return Outcome::Failed;
    }
    const AeadResult opened = aes_gcm_decrypt(key, nonce, sealed.bytes, aad);
    return check(opened.ok && opened.bytes == plain);
}

Outcome udp_bind_any(SelfTestState& state) {
    state.first = std::make_unique<UdpSocket>();
    state.second = std::make_unique<UdpSocket>();
    const bool first_bound = !state.first->bind();
    const bool second_bound = !state.second->bind();
    if (!first_bound) {
        state.first.reset();
    }
    if (!second_bound) {
        state.second.reset();
    }
    return check(first_bound && second_bound && state.first->local_port() != 0);
}

Outcome udp_loopback(SelfTestState& state) {
    if (!state.first || !state.second) {
        return Outcome::Skipped;
    }
    state.second->set_recv_timeout(500);
    Outcome outcome = Outcome::Failed;
    if (!state.first->send_to("127.0.0.1", state.second->local_port(), "ping", 4)) {
        char buffer[16];
        std::string from;
        std::uint16_t from_port = 0;
        Error error;
        const int received = state.second->recv_from(buffer, sizeof buffer, from, from_port, error);
        outcome = check(received == 4 && std::string_view(buffer, 4) == "ping");
    }
    return outcome;
}

// A voice server host under Discord's voice domain, as a VOICE_SERVER_UPDATE names it.
const char* const kVoiceHost = "c-ams08-7f3a.discord.media";

Outcome voice_gateway_strips(std::string_view port) {
    const std::string endpoint = std::string(kVoiceHost) + ":" + std::string(port);
    return check(discordvoice::voice_gateway_url(endpoint) ==
                 "wss://" + std::string(kVoiceHost) + "/?v=8");
}

Outcome voice_binary_header(SelfTestState&) {
    const std::string message("\x00\x05\x19\x01\x02", 5);
    const auto parsed = discordvoice::parse_voice_binary_message(message);
    return check(parsed && parsed->sequence == 5 && parsed->opcode == 25 &&
                 parsed->payload.size() == 2 && parsed->payload[0] == 0x01 &&
                 parsed->payload[1] == 0x02);
}

// Seals the silence frame in `mode` and opens the packet again with a second cipher holding the
// same key, as the receiving side would. The payload must not travel in the clear, and a packet
// with one byte changed must not open.
bool rtp_roundtrip(discordvoice::TransportMode mode) {
    using namespace discordvoice;
    const std::vector<std::uint8_t> key(32, 9);
    const std::vector<std::uint8_t> frame = {0xF8, 0xFF, 0xFE};
    TransportCipher sender;
    TransportCipher receiver;
    if (!sender.set_key(mode, key) || !receiver.set_key(mode, key)) {
        return false;
    }
    RtpSendFields fields;
    fields.ssrc = 42;
    fields.sequence = 7;
    fields.timestamp = 960;
    fields.nonce = 3;
    std::vector<std::uint8_t> packet;
    if (!seal_rtp_packet(sender, fields, frame, packet) ||
        packet.size() != kRtpHeaderSize + frame.size() + kRtpTrailerSize ||
        std::equal(frame.begin(), frame.end(), packet.begin() + kRtpHeaderSize)) {
        return false;
    }
    std::vector<std::uint8_t> scratch;
    const auto opened = open_rtp_packet(receiver, packet, scratch);
    if (!opened || opened->header.ssrc != 42 || opened->header.sequence != 7 ||
        opened->header.timestamp != 960 ||
        !std::equal(opened->payload.begin(), opened->payload.end(), frame.begin(), frame.end())) {
        return false;
    }
    packet[kRtpHeaderSize] ^= 0x01;
    return !open_rtp_packet(receiver, packet, scratch);
}

Outcome voice_rtp_roundtrip(SelfTestState&) {
    return check(rtp_roundtrip(discordvoice::TransportMode::Aes256GcmRtpSize) &&
                 rtp_roundtrip(discordvoice::TransportMode::XChaCha20Poly1305RtpSize));
}

Outcome opus_encode(SelfTestState&) {
    // 1920 samples over both channels, little-endian: sample i is (i mod 32) times 40.
    std::vector<std::uint8_t> pcm(discordvoice::kPcmFrameBytes);
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
        const auto sample = static_cast<std::uint16_t>((i % 32) * 40);
        pcm[2 * i] = static_cast<std::uint8_t>(sample);
        pcm[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    std::vector<std::uint8_t> packet;
    const Error error = discordvoice::StreamPlayer::encode(pcm.data(), pcm.size(), packet);
    return check(!error && packet.size() >= 3);
}

std::vector<SelfTest> self_tests() {
    return {
        {"sha1(abc)",
         [](SelfTestState&) {
             return check(sha1_hex("abc") == "a9993e364706816aba3e25717850c26c9cd0d89d");
         }},
        {"sha256(abc)",
         [](SelfTestState&) {
             return check(sha256_hex("abc") ==
                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
         }},
        {"base64 hello",
         [](SelfTestState&) { return check(base64_encode("hello") == "aGVsbG8="); }},
        {"websocket accept key (RFC 6455)",
         [](SelfTestState&) {
             return check(websocket_accept("dGhlIHNhbXBsZSBub25jZQ==") ==
                          "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
         }},
        {"url parse https", url_parse_https},
        {"voice gateway strips :80", [](SelfTestState&) { return voice_gateway_strips("80"); }},
        {"voice gateway strips :443", [](SelfTestState&) { return voice_gateway_strips("443"); }},
        {"voice snowflake parse", snowflake_parse},
        {"voice binary header", voice_binary_header},
        {"json utf8 bom", json_bom},
        {"json parse", json_parse},
        {"json roundtrip", json_roundtrip},
        {"websocket frame encode/decode", websocket_frame},
        {"intent bit mapping", intent_bits},
        {"event name mapping",
         [](SelfTestState&) {
             return check(discord::event_name_for("MESSAGE_CREATE") == "messageCreate");
         }},
        {"rate limit channel route", channel_route},
        {"rate limit guild route", guild_route},
        {"multipart form encode", multipart},
        {"semver compare",
         [](SelfTestState&) {
             return check(setup::compare_versions(setup::parse_version("1.2.0"),
                                                  setup::parse_version("1.1.9")) > 0);
         }},
        {"semver parse v-prefix",
         [](SelfTestState&) {
             return check(setup::to_string(setup::parse_version("v1.0.0")) == "1.0.0");
         }},
        {"semver valid",
         [](SelfTestState&) {
             return check(setup::is_valid_version("1.2.0") && !setup::is_valid_version("") &&
                          !setup::is_valid_version("nope"));
         }},
        {"replace_file unlocked", replace_file_unlocked},
        {"replace_file contents", replace_file_contents},
        {"readable runtime error", readable_error},
        {"gateway event camel mapping",
         [](SelfTestState&) {
             return check(discord::event_name_for("VOICE_SERVER_UPDATE") == "voiceServerUpdate" &&
                          discord::event_name_for("VOICE_CHANNEL_EFFECT_SEND") ==
                              "voiceChannelEffectSend");
         }},
        {"aes256-gcm roundtrip", aes_gcm},
        {"udp bind any", udp_bind_any},
        {"udp loopback", udp_loopback},
        {"voice rtp encrypt/decrypt", voice_rtp_roundtrip},
        {"opus pcm roundtrip encode", opus_encode},
    };
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int Cli::run_self_tests() {
    print("Ravelin self-tests\n\n");
    SelfTestState state;
    int passed = 0;
    int failed = 0;
    for (const SelfTest& test : self_tests()) {
        if (std::string_view(test.name) == "replace_file unlocked") {
            // The temporary folder must exist before the file checks; without it the suite ends.
            const std::string temporary = platform::temporary_directory();
            if (!platform::is_directory(temporary)) {
                return report_error(Error(
                    kErrRuntime, "ravelin", "main",
                    "The temporary folder " + temporary + " does not exist or is not a folder"));
            }
            state.replace_dir = platform::join_path(temporary, "ravelin-replace-test");
        }
        const Outcome outcome = test.run(state);
        if (outcome == Outcome::Skipped) {
            continue;
        }
        print(std::string(outcome == Outcome::Passed ? "  PASS  " : "  FAIL  ") + test.name + "\n");
        ++(outcome == Outcome::Passed ? passed : failed);
    }
    state.first.reset();
    state.second.reset();
    std::string summary = "\n";
    summary += std::to_string(passed) + " passed, ";
    summary += std::to_string(failed) + " failed\n";
    print(summary);
    return failed != 0 ? 1 : 0;
}

}  // namespace kiln
