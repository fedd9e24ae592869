// The voice gateway's messages as the voice thread handles them: JSON ops (Ready, Session
// Description, Speaking, Hello, acknowledgements, resumes, client and DAVE ops) and the binary
// DAVE frames, routed to the UDP side, the sender and receiver, and the DaveSession.
//
// Invariants: voice thread only; a message that cannot be read as expected changes nothing it
// did not read (missing fields take their defaults); only failures that must end the connection
// are returned.
#include <openssl/crypto.h>

#include <algorithm>
#include <optional>

#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "runtime/log.hpp"
#include "voice/address_discovery.hpp"
#include "voice/voice_binary_message.hpp"
#include "voice/voice_connection.hpp"

namespace kiln::discordvoice {
namespace {

constexpr const char* kCategory = "discord";
// Used when Hello carries no heartbeat_interval, or one that is zero or negative.
constexpr std::int64_t kDefaultHeartbeatIntervalMs = 41250;

// handle_text dispatches on these ops. kDaveTransitionReady and kDaveInvalidCommitWelcome are only
// sent, through transition_payload.
enum VoiceOp : int {
    kReady = 2,
    kSessionDescription = 4,
    kSpeaking = 5,
    kHeartbeatAck = 6,
    kHello = 8,
    kResumed = 9,
    kClientsConnect = 11,
    kClientDisconnect = 13,
    kDavePrepareTransition = 21,
    kDaveExecuteTransition = 22,
    kDaveTransitionReady = 23,
    kDavePrepareEpoch = 24,
    kDaveInvalidCommitWelcome = 31,
};

// Opcodes of binary DAVE messages. kKeyPackage and kCommitWelcome go out as the first byte of
// send_binary's message; handle_binary routes the others.
enum DaveBinaryOp : std::uint8_t {
    kExternalSender = 25,
    kKeyPackage = 26,
    kProposals = 27,
    kCommitWelcome = 28,
    kAnnounceCommitTransition = 29,
    kWelcome = 30,
};

// Clamping makes out-of-range values saturate instead of wrapping: 70000 becomes 65535 and -5
// becomes 0. A missing field gives fallback.
std::uint16_t u16_field(const Json& data, std::string_view key, std::int64_t fallback) {
    return static_cast<std::uint16_t>(
        std::clamp<std::int64_t>(data.get_int(key, fallback), 0, 0xFFFF));
}

// Uses the same clamp as u16_field, widened to 32 bits for SSRCs; a missing field gives 0.
std::uint32_t u32_field(const Json& data, std::string_view key) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(data.get_int(key, 0), 0, 0xFFFFFFFFLL));
}

// Joins the offered names with ", ", so {"a","b"} gives "a, b". An empty list is reported as
// "none".
Error unsupported_modes(const std::vector<std::string>& offered) {
    std::string list;
    for (const std::string& mode : offered) {
        list += list.empty() ? mode : ", " + mode;
    }
    return Error(kErrDiscord, "discord", "Voice.selectProtocol",
                 "Discord offered no supported voice encryption mode (offered: " +
                     (list.empty() ? std::string("none") : list) + ")");
}

}  // namespace

// Records the sequence, then dispatches on op. Only the handlers that can fail the connection
// return an error; unknown ops return an empty Error.
Error VoiceConnection::handle_text(const Json& payload, VoiceEvents& events) {
    const std::int64_t sequence = payload.get_int("seq", -1);
    // A negative or absent seq leaves last_sequence_ holding the last valid sequence seen.
    if (sequence >= 0) {
        last_sequence_ = sequence;
    }
    const std::int64_t op = payload.get_int("op", -1);
    // The check keeps the string from being built when debug logging is off.
    if (logger().enabled(LogLevel::Debug)) {
        logger().debug(kCategory, "voice op " + std::to_string(op));
    }
    // Each handler reads its own fields from this object and takes defaults where they are
    // missing.
    const Json& data = payload.get("d");
    switch (op) {
        case kReady:
            return handle_ready(data);
        case kSessionDescription:
            return handle_session_description(data, events);
        case kSpeaking:
            handle_speaking(data, events);
            return {};
        case kHeartbeatAck:
            awaiting_ack_ = false;
            last_ack_ = platform::monotonic_ms();
            return {};
        case kHello:
            return handle_hello(data);
        // A resume counts as fresh contact, so last_ack_ is stamped just as for an ack.
        case kResumed:
            resumed_ = true;
            last_ack_ = platform::monotonic_ms();
            logger().info("discordvoice", "Voice connection resumed");
            return {};
        // Users may come as a user_ids array, a single user_id, or both; every string is added and
        // other entries are skipped.
        case kClientsConnect: {
            const Json& ids = data.get("user_ids");
            if (ids.is_array()) {
                for (const Json& id : ids.as_array()) {
                    if (id.is_string()) {
                        dave_.add_user(id.as_string());
                    }
                }
            }
            if (data.get("user_id").is_string()) {
                dave_.add_user(data.get("user_id").as_string());
            }
            return {};
        }
        // A missing user_id passes an empty string to remove_user.
        case kClientDisconnect:
            dave_.remove_user(data.get_string("user_id", ""));
            return {};
        case kDavePrepareTransition: {
            const std::uint16_t transition_id = u16_field(data, "transition_id", 0);
            // Transition Ready is sent only when the DaveSession accepts the preparation. A
            // missing transition_id or protocol_version reads as 0, and the send result is
            // discarded, so this op never ends the connection.
            if (dave_.prepare_transition(transition_id, u16_field(data, "protocol_version", 0))) {
                (void)ws_.send_text(transition_payload(kDaveTransitionReady, transition_id));
            }
            return {};
        }
        case kDaveExecuteTransition:
            dave_.execute_transition(u16_field(data, "transition_id", 0));
            return {};
        case kDavePrepareEpoch:
            return handle_prepare_epoch(data);
        default:
            return {};
    }
}

// Chooses the transport mode, stores the SSRC and server endpoint, binds UDP, discovers our
// external address and answers with Select Protocol. A failure at any of these steps ends the
// connection.
Error VoiceConnection::handle_ready(const Json& data) {
    // A resumed session keeps its UDP socket and address; a repeated Ready changes nothing.
    if (discovered_) {
        return {};
    }
    // offered stays empty when "modes" is absent or not an array, so choose_transport_mode gets
    // nullptr. An array holding no strings gives an empty list instead.
    std::optional<std::vector<std::string>> offered;
    if (data.get("modes").is_array()) {
        offered.emplace();
        for (const Json& mode : data.get("modes").as_array()) {
            if (mode.is_string()) {
                offered->push_back(mode.as_string());
            }
        }
    }
    const std::optional<TransportMode> mode = choose_transport_mode(offered ? &*offered : nullptr);
    if (!mode) {
        return unsupported_modes(*offered);
    }
    // These are stored before the socket work so that dave_, the receiver and the sender all know
    // our SSRC and the server endpoint. A missing ip or port gives "" and 0.
    own_ssrc_ = u32_field(data, "ssrc");
    server_address_ = data.get_string("ip", "");
    server_port_ = u16_field(data, "port", 0);
    mode_ = *mode;
    dave_.set_own_ssrc(own_ssrc_);
    receiver_.set_own_ssrc(own_ssrc_);
    sender_.set_destination(server_address_, server_port_, own_ssrc_);

    // A bind or discovery failure returns before discovered_ is set, so a later Ready runs the
    // whole sequence again.
    if (Error error = udp_.bind()) {
        return error;
    }
    DiscoveredAddress discovered;
    if (Error error =
            discover_address(udp_, server_address_, server_port_, own_ssrc_, discovered)) {
        return error;
    }
    // Set before the send, so a failing Select Protocol send still counts discovery as done.
    discovered_ = true;
    return ws_.send_text(
        select_protocol_payload(discovered.address, discovered.port, transport_mode_name(mode_)));
}

// Installs the transport key in the sender and receiver and starts the DAVE session for the
// announced version. On the first description only, it reports ready to the Lua thread.
Error VoiceConnection::handle_session_description(const Json& data, VoiceEvents& events) {
    std::vector<std::uint8_t> key;
    const Json& secret = data.get("secret_key");
    if (secret.is_array()) {
        // Non-numeric entries are skipped and each number keeps only its low 8 bits (256 becomes
        // 0). The sender and receiver refuse a result shorter than 32 bytes.
        for (const Json& byte : secret.as_array()) {
            if (byte.is_number()) {
                key.push_back(static_cast<std::uint8_t>(byte.as_int()));
            }
        }
    }
    // The server names the mode it uses; one we know replaces the one we selected.
    if (const std::optional<TransportMode> mode =
            transport_mode_from_name(data.get_string("mode", ""))) {
        mode_ = *mode;
    }
    // Both halves get the same mode and key, and the local copy is wiped once they have taken it.
    sender_.set_key(mode_, key);
    receiver_.set_key(mode_, key);
    OPENSSL_cleanse(key.data(), key.size());

    // A missing version reads as 0, in which case dave_ is still initialised but no key package is
    // sent.
    const std::uint16_t version = u16_field(data, "dave_protocol_version", 0);
    dave_.init(version, group_id(), options_.user_id);
    if (version != 0) {
        if (Error error = send_key_package()) {
            return error;
        }
    }
    // ready_ makes the ready event fire only once, even when a Session Description repeats.
    if (!ready_) {
        ready_ = true;
        events.push_ready();
    }
    return {};
}

// speaking may be a number, where any non-zero value counts (so 2 is true), or a boolean; anything
// else is false. The SSRC is mapped to its user in dave_ whether or not anyone listens, and the
// event is built only when someone does.
void VoiceConnection::handle_speaking(const Json& data, VoiceEvents& events) {
    const std::uint32_t ssrc = u32_field(data, "ssrc");
    std::string user_id = data.get_string("user_id", "");
    const Json& flag = data.get("speaking");
    const bool speaking =
        (flag.is_number() && flag.as_double() != 0) || (flag.is_bool() && flag.as_bool());
    dave_.assign_ssrc(ssrc, user_id);
    if (events.wants_speaking()) {
        events.push_speaking(ssrc, std::move(user_id), speaking);
    }
}

// For example, a heartbeat_interval of 0 or -5 falls back to 41250 ms.
Error VoiceConnection::handle_hello(const Json& data) {
    heartbeat_interval_ = data.get_int("heartbeat_interval", kDefaultHeartbeatIntervalMs);
    if (heartbeat_interval_ <= 0) {
        heartbeat_interval_ = kDefaultHeartbeatIntervalMs;
    }
    // The heartbeat state starts fresh on every Hello: nothing sent yet, no ack awaited, and the
    // last ack set to now.
    last_heartbeat_sent_ = 0;
    last_ack_ = platform::monotonic_ms();
    awaiting_ack_ = false;
    // A resuming link has sent op 7 already.
    if (resuming_) {
        return {};
    }
    return ws_.send_text(identify_payload(identity()));
}

// Only epoch 1 restarts the DAVE group: dave_ is reinitialised with the announced version (1 when
// missing) and a new key package is sent. Any other epoch is ignored.
Error VoiceConnection::handle_prepare_epoch(const Json& data) {
    if (data.get_int("epoch", 0) != 1) {
        return {};
    }
    dave_.init(u16_field(data, "protocol_version", 1), group_id(), options_.user_id);
    return send_key_package();
}

// A frame that does not parse is dropped without touching any state. A parsed frame's sequence
// becomes last_sequence_ before dispatch.
Error VoiceConnection::handle_binary(std::string_view message) {
    const std::optional<VoiceBinaryMessage> framed = parse_voice_binary_message(message);
    if (!framed) {
        return {};
    }
    last_sequence_ = framed->sequence;
    const std::uint8_t opcode = framed->opcode;
    if (logger().enabled(LogLevel::Debug)) {
        logger().debug(kCategory, "voice binary op " + std::to_string(opcode));
    }
    const std::span<const std::uint8_t> payload = framed->payload;
    switch (opcode) {
        case kExternalSender:
            dave_.set_external_sender(payload);
            return {};
        case kProposals:
            // A commit/welcome is sent only when processing the proposals produces one, and its
            // send result is discarded.
            if (std::optional<std::vector<std::uint8_t>> commit_welcome =
                    dave_.process_proposals(payload)) {
                (void)send_binary(kCommitWelcome, *commit_welcome);
            }
            return {};
        case kAnnounceCommitTransition:
        case kWelcome: {
            // Both ops begin with a big-endian 16-bit transition id, so bytes 0x01 0x02 give 258;
            // the rest is the body. Payloads shorter than two bytes are ignored.
            if (payload.size() < 2) {
                return {};
            }
            const auto transition_id = static_cast<std::uint16_t>((payload[0] << 8) | payload[1]);
            const std::span<const std::uint8_t> body = payload.subspan(2);
            // A welcome is either accepted or rejected. A commit can also come back Ignored, in
            // which case nothing is sent.
            if (opcode == kWelcome) {
                return dave_.process_welcome(body) == DaveWelcomeOutcome::Accepted
                           ? accept_transition(transition_id)
                           : reject_transition(transition_id);
            }
            switch (dave_.process_commit(body)) {
                case DaveCommitOutcome::Accepted:
                    return accept_transition(transition_id);
                case DaveCommitOutcome::Failed:
                    return reject_transition(transition_id);
                case DaveCommitOutcome::Ignored:
                    return {};
            }
            return {};
        }
        default:
            return {};
    }
}

// Prepares the transition at dave_'s current protocol version and reports Transition Ready only if
// dave_ accepts. It never fails the connection.
Error VoiceConnection::accept_transition(std::uint16_t transition_id) {
    if (dave_.prepare_transition(transition_id, dave_.protocol_version())) {
        (void)ws_.send_text(transition_payload(kDaveTransitionReady, transition_id));
    }
    return {};
}

// The group could not be joined or followed: tell the voice gateway and start over at
// version 1 with a new key package.
Error VoiceConnection::reject_transition(std::uint16_t transition_id) {
    (void)ws_.send_text(transition_payload(kDaveInvalidCommitWelcome, transition_id));
    dave_.init(1, group_id(), options_.user_id);
    return send_key_package();
}

// An empty key package is an error that ends the connection; otherwise the package goes out as
// kKeyPackage.
Error VoiceConnection::send_key_package() {
    const std::vector<std::uint8_t> package = dave_.key_package();
    if (package.empty()) {
        return Error(kErrDiscord, "discord", "Voice.dave", "Failed to create DAVE key package");
    }
    return send_binary(kKeyPackage, package);
}

// The message is the opcode byte followed by the payload, so a 3-byte payload gives a 4-byte
// message; reserve sizes it once.
Error VoiceConnection::send_binary(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    std::string message;
    message.reserve(payload.size() + 1);
    message.push_back(static_cast<char>(opcode));
    message.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    return ws_.send_binary(message);
}

// Prefers the channel id and falls back to the guild id when the channel id is empty. It is used
// as the group id on every dave_.init here.
std::string VoiceConnection::group_id() const {
    return options_.channel_id.empty() ? options_.guild_id : options_.channel_id;
}

// The order follows VoiceIdentity's fields: guild, user, session, token.
VoiceIdentity VoiceConnection::identity() const {
    return {options_.guild_id, options_.user_id, options_.session_id, options_.token};
}

}  // namespace kiln::discordvoice
