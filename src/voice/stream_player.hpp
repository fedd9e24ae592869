#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "runtime/child_process.hpp"
#include "runtime/error.hpp"
#include "voice/opus_encoder.hpp"
#include "voice/stream_player_connection.hpp"

namespace kiln {
class EventLoop;
}

namespace kiln::discordvoice {

// The Opus silence frame.
inline constexpr std::uint8_t kSilenceFrame[3] = {0xF8, 0xFF, 0xFE};

// Plays one audio source into one voice connection: ffmpeg decodes a local file or an http(s)
// URL into 48 kHz stereo 16-bit PCM on its standard output; the player thread cuts it into 20 ms
// frames, encodes each with Opus and sends it at a steady 20 ms pace. "playing" (after the first
// frame), "error" (with its text) and "idle" (the source ended) are posted to the event loop.
//
// Threads: start, pause, unpause and stop run on the Lua thread; the player thread owns the
// ffmpeg child while it runs. Once stop() has returned, no further event is posted.
class StreamPlayer {
  public:
    // Runs on the event loop's thread: (event, error text; empty when none).
    using Callback = std::function<void(const std::string& event, const std::string& error)>;

    StreamPlayer() = default;
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // Checks the connection, the loop and the input, starts ffmpeg and the player thread. The
    // connection and the loop must outlive the playback (until stop()).
    Error start(StreamPlayerConnection* connection, EventLoop* loop, const std::string& input,
                Callback callback);
    void pause() { paused_.store(true); }
    void unpause() { paused_.store(false); }
    // Ends playback without an event: the thread is joined, ffmpeg killed and reaped.
    void stop();

    bool paused() const { return paused_.load(); }

    // One 3840-byte PCM frame as Opus bytes, through a temporary encoder.
    static Error encode(const std::uint8_t* pcm, std::size_t length,
                        std::vector<std::uint8_t>& out);

    // The ffmpeg arguments for an input (after the "./" rule).
    static std::vector<std::string> ffmpeg_arguments(const std::string& input);

  private:
    friend class StreamPlayerTesting;

    // Waits of the player thread. Tests shorten the real waits; the stall accounting always
    // counts the nominal read timeouts.
    struct Timing {
        int first_read_wait_ms = 15000;
        int read_wait_ms = 80;
        int frame_interval_us = 20000;
    };

    void thread_main();
    // Reads up to `length` bytes within `wait_ms`, returning early when stop() is called.
    std::size_t read_pcm(std::uint8_t* destination, std::size_t length, int wait_ms);
    // Encodes one frame, waits for its deadline and sends it; emits "playing" after the first
    // and "error" on a failure (then false).
    bool encode_and_send(StreamPlayerConnection& connection, const std::uint8_t* pcm,
                         std::vector<std::uint8_t>& opus, bool& first_sent,
                         std::chrono::steady_clock::time_point deadline);
    void emit(const std::string& event, const std::string& error);

    std::mutex mutex_;  // guards connection_, loop_ and callback_
    std::thread thread_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> paused_{false};
    StreamPlayerConnection* connection_ = nullptr;
    EventLoop* loop_ = nullptr;
    Callback callback_;
    ChildProcess ffmpeg_;
    OpusFrameEncoder encoder_;
    Timing timing_;
};

}  // namespace kiln::discordvoice
