// Stream player: ffmpeg decodes a file or an http(s) URL to raw PCM, the player thread cuts it
// into 20 ms frames, encodes them with Opus and sends them through the voice connection on a
// steady pace.
//
// Invariants:
// - Only the player thread touches the ffmpeg child and the encoder while the thread runs;
//   start() prepares both before the thread starts and stop() releases them after the join.
// - The thread holds the connection from start to stop; stop() joins before it clears it.
// - The thread leaves speaking off, sends one silence frame and has ffmpeg killed and reaped on
//   every exit; it posts at most one of "error" and "idle", and none once stop() was called.
// - Pacing never bursts: a thread that falls behind restarts its schedule from now.
// - Reads wait in short slices so stop() never waits for a long read.
#include "voice/stream_player.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/url.hpp"
#include "platform/paths.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/log.hpp"
#include "voice/voice_tools.hpp"

namespace kiln::discordvoice {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstReadTimeoutMs = 15000;
constexpr int kReadTimeoutMs = 80;
constexpr int kStallWarnMs = 3000;
constexpr int kStallFailMs = 30000;
constexpr int kReadSliceMs = 20;

const char* const kInputRequired = "createAudioResource requires a file path or http(s) URL";

bool is_network_input(const std::string& input) {
    return input.find("://") != std::string::npos;
}

Error play_error(std::int32_t code, std::string message) {
    return Error(code, "discordvoice", "play", std::move(message));
}

// Only http(s) URLs and existing regular files reach ffmpeg: any other input (file:, concat:,
// pipe:, data: and so on) would let chat text choose what ffmpeg opens.
Error check_input(const std::string& input) {
    if (input.empty()) {
        return play_error(kErrRuntime, kInputRequired);
    }
    if (is_network_input(input)) {
        Error parse_error;
        Url url = Url::parse(input, parse_error);
        if (!parse_error.ok() || (url.scheme != "http" && url.scheme != "https")) {
            return play_error(kErrRuntime, kInputRequired);
        }
        return {};
    }
    if (!platform::is_regular_file(input)) {
        return play_error(kErrRuntime, "Audio file not found: " + input);
    }
    return {};
}

}  // namespace

StreamPlayer::~StreamPlayer() {
    stop();
}

std::vector<std::string> StreamPlayer::ffmpeg_arguments(const std::string& input) {
    const bool network = is_network_input(input);
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
    if (network) {
        args.insert(args.end(),
                    {"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_on_network_error",
                     "1", "-reconnect_delay_max", "5", "-rw_timeout", "30000000", "-probesize",
                     "32768", "-analyzeduration", "500000"});
    }
    args.insert(args.end(),
                {"-protocol_whitelist", network ? "http,https,tcp,tls,crypto" : "file"});
    const std::string source =
        (!network && !input.empty() && input[0] == '-') ? "./" + input : input;
    args.insert(args.end(), {"-fflags", "+discardcorrupt", "-thread_queue_size", "512", "-i",
                             source, "-vn", "-sn", "-f", "s16le", "-acodec", "pcm_s16le", "-ar",
                             "48000", "-ac", "2", "pipe:1"});
    return args;
}

Error StreamPlayer::start(StreamPlayerConnection* connection, EventLoop* loop,
                          const std::string& input, Callback callback) {
    stop();
    if (connection == nullptr || !connection->ready()) {
        return play_error(kErrDiscord, "Voice connection is not ready");
    }
    if (loop == nullptr) {
        return play_error(kErrRuntime, "Event loop is missing");
    }
    if (Error error = check_input(input); !error.ok()) {
        return error;
    }
    const std::string ffmpeg = find_tool("ffmpeg");
    if (ffmpeg.empty()) {
        return play_error(kErrRuntime,
                          "ffmpeg is not installed. Run Ravelin-Setup.exe or `rvl update` to "
                          "install required components.");
    }
    if (Error error = ffmpeg_.start(ffmpeg, ffmpeg_arguments(input), {}, false); !error.ok()) {
        return error;
    }
    if (Error error = encoder_.create(true, "play"); !error.ok()) {
        ffmpeg_.close();
        return error;
    }
    {
        std::lock_guard lock(mutex_);
        connection_ = connection;
        loop_ = loop;
        callback_ = std::move(callback);
    }
    stopped_.store(false);
    paused_.store(false);
    thread_ = std::thread(&StreamPlayer::thread_main, this);
    return {};
}

void StreamPlayer::stop() {
    stopped_.store(true);
    bool detached = false;
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            detached = true;
        } else {
            thread_.join();
        }
    }
    if (!detached) {
        ffmpeg_.close();
        encoder_.destroy();
    }
    std::lock_guard lock(mutex_);
    connection_ = nullptr;
    loop_ = nullptr;
    callback_ = nullptr;
}

Error StreamPlayer::encode(const std::uint8_t* pcm, std::size_t length,
                           std::vector<std::uint8_t>& out) {
    out.clear();
    if (pcm == nullptr || length < kPcmFrameBytes) {
        return Error(kErrRuntime, "discordvoice", "encode", "PCM frame is null");
    }
    OpusFrameEncoder encoder;
    if (Error error = encoder.create(false, "encode"); !error.ok()) {
        return error;
    }
    out.resize(kOpusBufferBytes);
    const int size = encoder.encode(pcm, out);
    if (size < 0) {
        out.clear();
        return Error(kErrRuntime, "discordvoice", "encode", OpusFrameEncoder::error_text(size));
    }
    out.resize(static_cast<std::size_t>(size));
    return {};
}

void StreamPlayer::emit(const std::string& event, const std::string& error) {
    Callback callback;
    EventLoop* loop = nullptr;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
        loop = loop_;
    }
    if (callback && loop != nullptr) {
        loop->post([callback = std::move(callback), event, error] { callback(event, error); });
    }
}

std::size_t StreamPlayer::read_pcm(std::uint8_t* destination, std::size_t length, int wait_ms) {
    auto* out = reinterpret_cast<char*>(destination);
    const auto start = Clock::now();
    std::size_t got = 0;
    for (;;) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const int left = wait_ms - static_cast<int>(elapsed);
        got += ffmpeg_.read_bytes(out + got, length - got, std::clamp(left, 0, kReadSliceMs));
        if (got == length || left <= kReadSliceMs || stopped_.load() || !ffmpeg_.running()) {
            return got;
        }
    }
}

bool StreamPlayer::encode_and_send(StreamPlayerConnection& connection, const std::uint8_t* pcm,
                                   std::vector<std::uint8_t>& opus, bool& first_sent,
                                   std::chrono::steady_clock::time_point deadline) {
    const int size = encoder_.encode(pcm, opus);
    if (size < 0) {
        emit("error", OpusFrameEncoder::error_text(size));
        return false;
    }
    if (Clock::now() < deadline) {
        std::this_thread::sleep_until(deadline);
    }
    if (Error error = connection.send_opus({opus.data(), static_cast<std::size_t>(size)});
        !error.ok()) {
        emit("error", error.message);
        return false;
    }
    if (!first_sent) {
        first_sent = true;
        emit("playing", "");
    }
    return true;
}

void StreamPlayer::thread_main() {
    StreamPlayerConnection* connection = nullptr;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    if (connection == nullptr) {
        emit("error", "Voice connection is not ready");
        return;
    }
    // Every frame leaves at its deadline: the work for a frame (reading, encoding) is done
    // before the wait, so its duration does not shift the send. After a frame the deadline moves
    // on by one interval, or restarts from now when the thread has fallen behind.
    const auto interval = std::chrono::microseconds(timing_.frame_interval_us);
    auto deadline = Clock::now();
    auto wait_for_deadline = [&] {
        if (Clock::now() < deadline) {
            std::this_thread::sleep_until(deadline);
        }
    };
    auto advance = [&] {
        deadline += interval;
        const auto now = Clock::now();
        if (now >= deadline) {
            deadline = now;
        }
    };
    auto send_silence = [&] {
        wait_for_deadline();
        (void)connection->send_opus(kSilenceFrame);
        advance();
    };

    connection->set_speaking(true);
    std::vector<std::uint8_t> pcm(kPcmFrameBytes);
    std::vector<std::uint8_t> opus(kOpusBufferBytes);
    bool first = true;
    bool first_sent = false;
    std::size_t buffered = 0;
    int waited = 0;
    bool warned = false;
    bool errored = false;

    while (!stopped_.load()) {
        if (paused_.load()) {
            send_silence();
            continue;
        }
        const bool first_read = first && buffered == 0;
        const int timeout = first_read ? kFirstReadTimeoutMs : kReadTimeoutMs;
        const int wait = first_read ? timing_.first_read_wait_ms : timing_.read_wait_ms;
        buffered += read_pcm(pcm.data() + buffered, kPcmFrameBytes - buffered, wait);
        first = false;
        if (stopped_.load()) {
            break;
        }
        if (buffered < kPcmFrameBytes && !ffmpeg_.running()) {
            // Whatever ffmpeg wrote before it ended is in the pipe now.
            buffered += read_pcm(pcm.data() + buffered, kPcmFrameBytes - buffered, 0);
        }
        if (buffered == kPcmFrameBytes) {
            warned = false;
            if (!encode_and_send(*connection, pcm.data(), opus, first_sent, deadline)) {
                errored = true;
                break;
            }
            advance();
            buffered = 0;
            waited = 0;
            continue;
        }
        if (!ffmpeg_.running()) {
            if (buffered > 3) {
                std::memset(pcm.data() + buffered, 0, kPcmFrameBytes - buffered);
                if (!encode_and_send(*connection, pcm.data(), opus, first_sent, deadline)) {
                    errored = true;
                    break;
                }
            }
            const auto status = ffmpeg_.exit_status();
            if (status.has_value() && *status > 0) {
                emit("error", "ffmpeg failed (exit status " + std::to_string(*status) + ")");
                errored = true;
            }
            break;
        }
        waited += timeout;
        if (waited >= kStallWarnMs && !warned) {
            warned = true;
            logger().warn("discordvoice", "Audio stream stalled; waiting for ffmpeg");
        }
        if (waited >= kStallFailMs) {
            emit("error", "Audio stream stalled");
            errored = true;
            break;
        }
        if (buffered == 0) {
            send_silence();
        }
    }

    connection->set_speaking(false);
    (void)connection->send_opus(kSilenceFrame);
    ffmpeg_.close();
    if (!stopped_.load() && !errored) {
        emit("idle", "");
    }
}

}  // namespace kiln::discordvoice
