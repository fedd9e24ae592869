#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "runtime/error.hpp"
#include "voice/voice_rtp_packet.hpp"

namespace kiln {
class EventLoop;
}

namespace kiln::discordvoice {

// What a voice connection hands to the Lua thread: ready, the error that ended it, received
// packets and speaking changes, delivered in the order they were pushed.
//
// The voice thread pushes; the first push into an empty queue posts one drain task to the event
// loop, which delivers up to kBatch items and posts itself again while more is waiting. Drain
// tasks share these events with the connection, which retires them when it is closed or
// reopened: from then on nothing queued or posted reaches a callback, so no task outlives the
// connection, the callbacks' Lua references or the client handle behind them.
class VoiceEvents : public std::enable_shared_from_this<VoiceEvents> {
  public:
    using ReadyCallback = std::function<void()>;
    using ErrorCallback = std::function<void(const Error&)>;
    using PacketCallback = std::function<void(const VoiceRtpPacket&)>;
    using SpeakingCallback =
        std::function<void(std::uint32_t ssrc, const std::string& user_id, bool speaking)>;

    // Items delivered by one drain task before other tasks and timers get their turn.
    static constexpr std::size_t kBatch = 256;
    // Received packets waiting for the Lua thread beyond this are dropped (about eight seconds
    // of twenty speakers), so a stalled script cannot make memory grow without end.
    static constexpr std::size_t kMaxPendingPackets = 8192;

    explicit VoiceEvents(EventLoop& loop) : loop_(loop) {}

    // Lua thread.
    void set_lifecycle_callbacks(ReadyCallback on_ready, ErrorCallback on_error);
    void set_packet_callback(PacketCallback callback);
    void set_speaking_callback(SpeakingCallback callback);
    // Lua thread: drops everything queued and every callback; nothing is delivered any more.
    void retire();

    // Voice thread: whether anyone listens (so packets need not be copied for nobody).
    bool wants_packets() const { return wants_packets_.load(std::memory_order_relaxed); }
    bool wants_speaking() const { return wants_speaking_.load(std::memory_order_relaxed); }

    // Voice thread.
    void push_ready();
    void push_error(Error error);
    void push_packet(VoiceRtpPacket packet);
    void push_speaking(std::uint32_t ssrc, std::string user_id, bool speaking);

    std::size_t pending() const;

  private:
    struct Ready {};
    struct Speaking {
        std::uint32_t ssrc = 0;
        std::string user_id;
        bool speaking = false;
    };
    using Item = std::variant<Ready, Error, VoiceRtpPacket, Speaking>;

    void push(Item item);
    void drain();
    void deliver(Item& item);

    EventLoop& loop_;
    mutable std::mutex mutex_;
    std::deque<Item> items_;
    std::size_t pending_packets_ = 0;
    bool overflowing_ = false;
    bool drain_posted_ = false;
    std::atomic<bool> retired_{false};
    std::atomic<bool> wants_packets_{false};
    std::atomic<bool> wants_speaking_{false};
    // Lua thread only. Shared so that a callback that replaces itself keeps running.
    std::shared_ptr<const ReadyCallback> on_ready_;
    std::shared_ptr<const ErrorCallback> on_error_;
    std::shared_ptr<const PacketCallback> on_packet_;
    std::shared_ptr<const SpeakingCallback> on_speaking_;
};

}  // namespace kiln::discordvoice
