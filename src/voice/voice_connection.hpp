#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "net/udp_socket.hpp"
#include "net/websocket.hpp"
#include "runtime/error.hpp"
#include "runtime/stop_signal.hpp"
#include "voice/dave/dave_session.hpp"
#include "voice/transport_mode.hpp"
#include "voice/voice_events.hpp"
#include "voice/voice_payloads.hpp"
#include "voice/voice_receiver.hpp"
#include "voice/voice_sender.hpp"

namespace kiln {
class EventLoop;
}

namespace kiln::discordvoice {

// What voice_open hands over: the voice server's endpoint and token (VOICE_SERVER_UPDATE), our
// voice session id, guild, user and channel (VOICE_STATE_UPDATE).
struct VoiceOpenOptions {
    std::string endpoint;
    std::string token;
    std::string session_id;
    std::string guild_id;
    std::string user_id;
    std::string channel_id;
};

// The bot's voice session in one guild: a secure WebSocket to the voice gateway (version 8, JSON
// plus binary DAVE frames) and a UDP socket for media, driven by one voice thread. It
// identifies, discovers its public address, selects the transport encryption (AES-256-GCM when
// offered, else XChaCha20-Poly1305), sends Opus frames as encrypted RTP packets, receives and
// decrypts everyone else's, reports speaking changes and feeds the DAVE opcodes to its
// DaveSession.
//
// A voice WebSocket that drops without a close frame, stops acknowledging heartbeats for two
// intervals, or is closed with 4015 after the connection was ready is resumed on the same URL
// (op 7, answered by op 9; at most 3 attempts after 1, 2 and 4 s), keeping the UDP socket, key,
// counters and DAVE state, so playback goes on. Any other failure, or a resume that does not
// succeed, ends the connection and is reported once (the original failure for a resume).
//
// Threads: open, close and the callback setters run on the Lua thread; send_opus, send_silence
// and set_speaking on any thread (the Lua thread, a stream player). Results reach the Lua thread
// through VoiceEvents, which close() retires: no ready, error, packet or speaking callback runs
// after close() or after the object is gone.
class VoiceConnection {
  public:
    using ReadyCallback = VoiceEvents::ReadyCallback;
    using ErrorCallback = VoiceEvents::ErrorCallback;
    using PacketCallback = VoiceEvents::PacketCallback;
    using SpeakingCallback = VoiceEvents::SpeakingCallback;

    explicit VoiceConnection(EventLoop& loop);
    ~VoiceConnection();
    VoiceConnection(const VoiceConnection&) = delete;
    VoiceConnection& operator=(const VoiceConnection&) = delete;

    // Closes any previous session, then starts the voice thread. `on_ready` runs once the
    // session is ready; `on_error` once with the failure that ended it (never after close()).
    Error open(VoiceOpenOptions options, ReadyCallback on_ready, ErrorCallback on_error);
    // Ends the session and joins the voice thread (detaches it when called on that thread).
    void close();

    // "Voice connection is not ready" before the session is ready; otherwise sends one frame.
    Error send_opus(std::span<const std::uint8_t> frame);
    Error send_silence();
    // Queues a Speaking payload when the flag differs from the last one set.
    void set_speaking(bool speaking);

    // Lua thread: replace the receivers of packets and speaking changes.
    void set_packet_callback(PacketCallback callback);
    void set_speaking_callback(SpeakingCallback callback);

    bool is_ready() const { return ready_.load(); }
    bool is_running() const { return running_.load(); }

  private:
    friend class VoiceConnectionTesting;

    // How one voice WebSocket ended.
    struct LinkEnd {
        Error error;             // none: stopped, or closed by us
        bool resumable = false;  // a drop, a silent server or close code 4015
    };

    void thread_main(std::shared_ptr<VoiceEvents> events);
    Error run_connection(VoiceEvents& events);
    std::optional<LinkEnd> resume(const std::string& url, VoiceEvents& events);
    // Reads and handles messages (and received media) until the link ends or close() is called.
    LinkEnd drive_link(VoiceEvents& events);
    // Waits `ms` while taking received media; true when close() was called.
    bool wait_receiving(std::int64_t ms, VoiceEvents& events);
    int turn_wait_ms() const;
    void start_link();
    Error heartbeat_check();
    void flush_outbox();

    // voice_gateway_messages.cpp
    Error handle_text(const Json& payload, VoiceEvents& events);
    Error handle_binary(std::string_view message);
    Error handle_ready(const Json& data);
    Error handle_session_description(const Json& data, VoiceEvents& events);
    void handle_speaking(const Json& data, VoiceEvents& events);
    Error handle_hello(const Json& data);
    Error handle_prepare_epoch(const Json& data);
    Error accept_transition(std::uint16_t transition_id);
    Error reject_transition(std::uint16_t transition_id);
    Error send_key_package();
    Error send_binary(std::uint8_t opcode, std::span<const std::uint8_t> payload);
    std::string group_id() const;
    VoiceIdentity identity() const;

    EventLoop& loop_;
    VoiceOpenOptions options_;
    std::shared_ptr<VoiceEvents> events_;  // Lua thread
    PacketCallback packet_callback_;       // Lua thread; carried over to the next open
    SpeakingCallback speaking_callback_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> ready_{false};
    StopSignal stop_;

    WebSocket ws_{WebSocketCloseTexts::VoiceGateway};
    UdpSocket udp_;
    DaveSession dave_;
    VoiceSender sender_{udp_, dave_};
    VoiceReceiver receiver_{dave_};

    // Voice thread.
    std::string server_address_;
    std::uint16_t server_port_ = 0;
    std::uint32_t own_ssrc_ = 0;
    TransportMode mode_ = TransportMode::Aes256GcmRtpSize;
    bool discovered_ = false;  // Ready handled: UDP bound, address discovered
    std::int64_t heartbeat_interval_ = 0;
    std::int64_t last_heartbeat_sent_ = 0;  // monotonic ms, 0 = none on this link
    std::int64_t last_ack_ = 0;             // monotonic ms of the last op 6 (or Hello)
    bool awaiting_ack_ = false;
    std::int64_t last_sequence_ = -1;
    bool resuming_ = false;  // this link was opened with op 7
    bool resumed_ = false;   // op 9 arrived on this link

    // Speaking changes queued by other threads, sent by the voice thread once ready.
    std::mutex outbox_mutex_;
    std::vector<bool> outbox_;
    bool speaking_ = false;
};

}  // namespace kiln::discordvoice
