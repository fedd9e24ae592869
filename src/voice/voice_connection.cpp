// A voice connection: its life cycle, the voice thread's loop over the voice WebSocket and the
// UDP socket, and resuming a dropped voice WebSocket.
//
// Invariants:
// - The voice thread alone reads the WebSocket and the UDP socket and owns everything marked
//   "voice thread" in the header; other threads reach the connection through the send lock
//   (VoiceSender), the outbox lock and atomics.
// - The thread receives a shared pointer to the events of its own open(); close() retires them
//   before a new open() makes new ones, so nothing of an old session reaches the Lua thread.
// - A failure is reported once, by thread_main, and never while stopping.
// - Each loop turn waits at most kTurnMs, and takes every datagram waiting (up to
//   VoiceReceiver::kMaxPerTurn) besides at most one WebSocket message.
#include "voice/voice_connection.hpp"

#include <algorithm>
#include <system_error>

#include "net/websocket_frame.hpp"
#include "platform/clock.hpp"
#include "platform/shared_socket.hpp"
#include "runtime/log.hpp"
#include "voice/voice_close_codes.hpp"
#include "voice/voice_gateway_url.hpp"
#include "voice/voice_rtp_packet.hpp"

namespace kiln::discordvoice {
namespace {

constexpr const char* kCategory = "discordvoice";
// The longest a loop turn waits, so queued Speaking changes leave soon.
constexpr int kTurnMs = 20;
// A WebSocket read that has started on a message waits this long for the rest of it.
constexpr int kReadTimeoutMs = 20;
// Waits before the resume attempts.
constexpr std::int64_t kResumeDelaysMs[] = {1000, 2000, 4000};
// The close code sent when we give up on a silent voice gateway to resume.
constexpr std::uint16_t kResumeCloseCode = 4000;

Error not_ready() {
    return Error(kErrDiscord, "discord", "Voice.play", "Voice connection is not ready");
}

}  // namespace

VoiceConnection::VoiceConnection(EventLoop& loop) : loop_(loop) {}

VoiceConnection::~VoiceConnection() {
    close();
}

Error VoiceConnection::open(VoiceOpenOptions options, ReadyCallback on_ready,
                            ErrorCallback on_error) {
    close();
    options_ = std::move(options);
    dave_.reset();
    dave_.add_user(options_.user_id);
    events_ = std::make_shared<VoiceEvents>(loop_);
    events_->set_lifecycle_callbacks(std::move(on_ready), std::move(on_error));
    events_->set_packet_callback(packet_callback_);
    events_->set_speaking_callback(speaking_callback_);

    sender_.clear_key();
    receiver_.clear_key();
    server_address_.clear();
    server_port_ = 0;
    own_ssrc_ = 0;
    discovered_ = false;
    last_sequence_ = -1;
    resuming_ = false;
    resumed_ = false;
    {
        std::lock_guard lock(outbox_mutex_);
        outbox_.clear();
        speaking_ = false;
    }

    // Re-arm first, clear the stop flag second (see WebSocket): a close() racing with this
    // open either finds the flag or cancels the new connect.
    ws_.rearm();
    udp_.rearm();
    stop_.reset();
    stopping_ = false;
    ready_ = false;
    running_ = true;
    try {
        thread_ = std::thread(&VoiceConnection::thread_main, this, events_);
    } catch (const std::system_error& failure) {
        running_ = false;
        return Error(kErrRuntime, "discord", "Voice.open",
                     std::string("Could not start the voice thread: ") + failure.what());
    }
    return {};
}

void VoiceConnection::close() {
    stopping_ = true;
    stop_.request();
    ws_.close();
    udp_.close();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    running_ = false;
    ready_ = false;
    if (events_) {
        events_->retire();
        events_.reset();
    }
}

Error VoiceConnection::send_opus(std::span<const std::uint8_t> frame) {
    if (!ready_) {
        return not_ready();
    }
    return sender_.send_frame(frame);
}

Error VoiceConnection::send_silence() {
    return send_opus(std::span<const std::uint8_t>(kOpusSilenceFrame));
}

void VoiceConnection::set_speaking(bool speaking) {
    std::lock_guard lock(outbox_mutex_);
    if (speaking == speaking_) {
        return;
    }
    speaking_ = speaking;
    outbox_.push_back(speaking);
}

void VoiceConnection::set_packet_callback(PacketCallback callback) {
    packet_callback_ = std::move(callback);
    if (events_) {
        events_->set_packet_callback(packet_callback_);
    }
}

void VoiceConnection::set_speaking_callback(SpeakingCallback callback) {
    speaking_callback_ = std::move(callback);
    if (events_) {
        events_->set_speaking_callback(speaking_callback_);
    }
}

void VoiceConnection::thread_main(std::shared_ptr<VoiceEvents> events) {
    Error error = run_connection(*events);
    ready_ = false;
    running_ = false;
    ws_.close();
    if (error && !stopping_) {
        events->push_error(std::move(error));
    }
}

Error VoiceConnection::run_connection(VoiceEvents& events) {
    const std::string url = voice_gateway_url(options_.endpoint);
    if (Error error = ws_.connect(url)) {
        return error;
    }
    start_link();
    LinkEnd end = drive_link(events);
    while (end.error && !stopping_) {
        // Before the session was ready there is nothing to resume.
        if (!end.resumable || !ready_) {
            return std::move(end.error);
        }
        logger().warn(kCategory, "Voice connection lost (" + end.error.message + "), resuming");
        std::optional<LinkEnd> resumed = resume(url, events);
        if (!resumed) {
            return std::move(end.error);
        }
        end = std::move(*resumed);
    }
    return {};
}

// Up to three attempts to resume the session on a new WebSocket. The link of a successful one
// (op 9 arrived) is driven to its end, which is returned; nothing when every attempt failed or
// close() was called.
std::optional<VoiceConnection::LinkEnd> VoiceConnection::resume(const std::string& url,
                                                                VoiceEvents& events) {
    int attempt = 0;
    for (const std::int64_t delay : kResumeDelaysMs) {
        ++attempt;
        if (wait_receiving(delay, events)) {
            return std::nullopt;
        }
        const auto attempt_failed = [&](const Error& error) {
            logger().warn(kCategory, "Voice resume attempt " + std::to_string(attempt) +
                                         " failed: " + error.message);
        };
        if (Error error = ws_.connect(url)) {
            if (stopping_) {
                return std::nullopt;
            }
            attempt_failed(error);
            continue;
        }
        start_link();
        resuming_ = true;
        if (Error error = ws_.send_text(resume_payload(identity(), last_sequence_))) {
            resuming_ = false;
            attempt_failed(error);
            continue;
        }
        LinkEnd end = drive_link(events);
        resuming_ = false;
        if (resumed_ || stopping_) {
            return end;
        }
        attempt_failed(end.error.code != 0 ? end.error
                                           : Error(kErrDiscord, "discord", "Voice.resume",
                                                   "The voice gateway closed the connection"));
        // A refusal by close code (the session is gone) is final.
        if (!end.resumable) {
            break;
        }
    }
    return std::nullopt;
}

void VoiceConnection::start_link() {
    ws_.set_read_timeout(kReadTimeoutMs);
    heartbeat_interval_ = 0;
    last_heartbeat_sent_ = 0;
    last_ack_ = platform::monotonic_ms();
    awaiting_ack_ = false;
    resumed_ = false;
}

VoiceConnection::LinkEnd VoiceConnection::drive_link(VoiceEvents& events) {
    while (!stopping_ && ws_.connected()) {
        if (Error error = heartbeat_check()) {
            ws_.close(kResumeCloseCode, "resuming");
            return {std::move(error), true};
        }
        flush_outbox();

        const bool receiving = ready_ && receiver_.keyed();
        bool message_waiting = ws_.has_buffered_input();
        bool media_waiting = receiving && message_waiting;
        if (!message_waiting) {
            platform::SharedSocket* sockets[2] = {&ws_.shared_socket(), &udp_.shared_socket()};
            bool ready[2] = {false, false};
            platform::SocketError wait_error;
            platform::wait_for_input(sockets, ready, receiving ? 2 : 1, turn_wait_ms(), wait_error);
            message_waiting = ready[0];
            media_waiting = receiving && ready[1];
        }
        if (media_waiting) {
            receiver_.drain(udp_, events);
        }
        if (!message_waiting || stopping_) {
            continue;
        }

        WebSocketMessage message;
        if (Error error = ws_.read(message)) {
            if (stopping_) {
                return {};
            }
            if (error.timed_out()) {
                continue;
            }
            if (message.opcode == kWsClose) {
                return {std::move(error), is_resumable_close(close_code_of(message.payload))};
            }
            // The connection dropped without a close frame.
            return {std::move(error), true};
        }
        if (message.opcode == kWsBinary) {
            if (Error error = handle_binary(message.payload)) {
                return {std::move(error), false};
            }
        } else if (message.opcode == kWsText) {
            Error parse_error;
            const Json payload = Json::parse(message.payload, parse_error);
            if (parse_error) {
                return {std::move(parse_error), false};
            }
            if (Error error = handle_text(payload, events)) {
                return {std::move(error), false};
            }
        }
    }
    return {};
}

bool VoiceConnection::wait_receiving(std::int64_t ms, VoiceEvents& events) {
    const std::int64_t deadline = platform::monotonic_ms() + ms;
    while (!stopping_) {
        const std::int64_t left = deadline - platform::monotonic_ms();
        if (left <= 0) {
            return false;
        }
        platform::SharedSocket* sockets[1] = {&udp_.shared_socket()};
        bool ready[1] = {false};
        platform::SocketError wait_error;
        platform::wait_for_input(
            sockets, ready, 1, static_cast<int>(std::min<std::int64_t>(left, kTurnMs)), wait_error);
        if (stopping_) {
            break;
        }
        // A socket that keeps answering without a datagram (closed, failing) is not polled in
        // a tight loop.
        if (ready[0] && receiver_.drain(udp_, events) == 0) {
            stop_.wait_for(std::min<std::int64_t>(left, kTurnMs));
        }
    }
    return true;
}

int VoiceConnection::turn_wait_ms() const {
    if (heartbeat_interval_ <= 0 || last_heartbeat_sent_ == 0) {
        return kTurnMs;
    }
    const std::int64_t due = last_heartbeat_sent_ + heartbeat_interval_ - platform::monotonic_ms();
    return static_cast<int>(std::clamp<std::int64_t>(due, 0, kTurnMs));
}

Error VoiceConnection::heartbeat_check() {
    if (heartbeat_interval_ <= 0) {
        return {};
    }
    const std::int64_t now = platform::monotonic_ms();
    if (awaiting_ack_ && now - last_ack_ >= 2 * heartbeat_interval_) {
        return Error(kErrDiscord, "discord", "Voice.heartbeat",
                     "The voice gateway stopped acknowledging heartbeats");
    }
    if (last_heartbeat_sent_ == 0 || now - last_heartbeat_sent_ >= heartbeat_interval_) {
        (void)ws_.send_text(heartbeat_payload(platform::wall_clock_ms(), last_sequence_));
        last_heartbeat_sent_ = std::max<std::int64_t>(now, 1);
        awaiting_ack_ = true;
    }
    return {};
}

void VoiceConnection::flush_outbox() {
    if (!ready_) {
        return;
    }
    std::vector<bool> changes;
    {
        std::lock_guard lock(outbox_mutex_);
        if (outbox_.empty()) {
            return;
        }
        changes.swap(outbox_);
    }
    for (const bool speaking : changes) {
        (void)ws_.send_text(speaking_payload(speaking, own_ssrc_));
    }
}

}  // namespace kiln::discordvoice
