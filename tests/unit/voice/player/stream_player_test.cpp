/*
 * Drives StreamPlayer against a fake ffmpeg placed first on PATH, recording every Opus frame and
 * speaking flag the player hands to a RecordingConnection and every event its callback reports.
 * Each test starts a player on a noise fixture or a URL, runs the event loop until the recorder
 * stops it on an "idle" or "error" event, then stops the player and drains the loop before it
 * compares frames, events and the argv the fake wrote to a file. Audio frames are the ones that
 * differ from kSilenceFrame, so counting them measures what was read from the source apart from
 * pauses and the closing silence. StreamPlayerTesting reaches into the player to shorten its waits
 * and to read the ffmpeg child's pid.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/event_loop.hpp"
#include "support/log_capture.hpp"
#include "support/run_process.hpp"
#include "unit/voice/player/pcm_noise.hpp"
#include "voice/stream_player.hpp"
#include "voice/voice_tools.hpp"

namespace kiln::discordvoice {

// Test-only access to the player's waits and its ffmpeg child.
class StreamPlayerTesting {
  public:
    // Cuts the first and later read waits to 1 ms and frame pacing to 1000 µs so a stalled source
    // ends quickly in real time; the stall test still expects a frame count built from 15000 ms
    // and 80 ms steps, so these fields set real waiting, not the counted stall time.
    static void shorten_waits(StreamPlayer& player) {
        player.timing_.first_read_wait_ms = 1;
        player.timing_.read_wait_ms = 1;
        player.timing_.frame_interval_us = 1000;
    }
    // Tests read this before stop(), so the pid can still be probed with kill once the child
    // should be gone.
    static platform::ProcessId ffmpeg_pid(StreamPlayer& player) { return player.ffmpeg_.pid(); }
};

namespace {

using Frame = std::vector<std::uint8_t>;

// A byte-for-byte match with the player's fixed silence frame; any other frame, even an empty one,
// counts as audio.
bool is_silence(const Frame& frame) {
    return frame == Frame(std::begin(kSilenceFrame), std::end(kSilenceFrame));
}

// A voice connection that records what the player sends.
class RecordingConnection : public StreamPlayerConnection {
  public:
    bool ready() const override { return is_ready; }
    // Copies the bytes because the span only lives for this call, and wakes wait_for so the test
    // thread can follow playback while frames arrive under the mutex.
    Error send_opus(std::span<const std::uint8_t> frame) override {
        std::lock_guard lock(mutex_);
        frames_.emplace_back(frame.begin(), frame.end());
        changed_.notify_all();
        return {};
    }
    // Records each change in order; every playback in these tests expects exactly true then false.
    void set_speaking(bool speaking) override {
        std::lock_guard lock(mutex_);
        speaking_.push_back(speaking);
    }

    // Returns a copy taken under the lock, so callers can inspect it while the player keeps
    // appending.
    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<bool> speaking() const {
        std::lock_guard lock(mutex_);
        return speaking_;
    }
    // Waits until `predicate(frames)` holds; false after a generous guard time.
    template <typename Predicate>
    bool wait_for(Predicate predicate) {
        // The predicate runs with the mutex held and is rechecked on each notify from send_opus;
        // it gives false once 20 s pass, which tests assert on so a broken player fails instead of
        // hanging.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return predicate(frames_); });
    }

    // Read by ready(); a test sets it false to make start() refuse the connection.
    bool is_ready = true;

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    std::vector<bool> speaking_;
};

// Keeps the non-silence frames in their order, so a run can be compared with a reference run frame
// by frame.
std::vector<Frame> audio_frames(const std::vector<Frame>& frames) {
    std::vector<Frame> audio;
    for (const auto& frame : frames) {
        if (!is_silence(frame)) {
            audio.push_back(frame);
        }
    }
    return audio;
}

// Everything that is not audio is silence: 50 frames with 40 audio gives 10.
std::size_t silence_count(const std::vector<Frame>& frames) {
    return frames.size() - audio_frames(frames).size();
}

// Silence frames after the last audio frame.
std::size_t trailing_silence(const std::vector<Frame>& frames) {
    // Walks back from the end and stops at the first audio frame; an all-silence list counts
    // whole, an empty list gives 0.
    std::size_t count = 0;
    for (auto it = frames.rbegin(); it != frames.rend() && is_silence(*it); ++it) {
        ++count;
    }
    return count;
}

// One callback call: the event name and its error text, which is empty for "playing" and "idle".
struct Event {
    std::string name;
    std::string error;
    bool operator==(const Event&) const = default;
};

// Lets gtest print Event values when an EXPECT_EQ on event lists fails.
std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << "{" << event.name << ", \"" << event.error << "\"}";
}

// A file that cannot be opened yields no lines, which the refusal test reads as the fake ffmpeg
// never having run.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class StreamPlayerTest : public ::testing::Test {
  protected:
    // Prepends the fakes bin dir so the player's ffmpeg lookup finds the fake first;
    // FAKE_FFMPEG_ARGV names the file the fake writes its argv to, one argument per line; clearing
    // FAKE_FFMPEG_MODE leaves the fake in its default mode unless a test sets one.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        old_path_ = path ? path : "";
        ::setenv("PATH", (std::string(KILN_TESTS_DIR) + "/fakes/bin:" + old_path_).c_str(), 1);
        argv_file_ = dir_.file("argv.txt");
        ::setenv("FAKE_FFMPEG_ARGV", argv_file_.c_str(), 1);
        ::unsetenv("FAKE_FFMPEG_MODE");
    }
    // Undoes SetUp, including the PATH a test narrows to the temp dir, so later tests see the
    // caller's environment.
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("FAKE_FFMPEG_ARGV");
        ::unsetenv("FAKE_FFMPEG_MODE");
    }

    // The same name and size always give the same bytes, which lets the pause test compare two
    // runs of one fixture.
    std::string fixture(const std::string& name, std::size_t bytes) {
        dir_.write(name, test::pcm_noise(bytes));
        return dir_.file(name);
    }

    // Stops the loop on any event but "playing", so run_until_end returns at the first "idle" or
    // "error".
    StreamPlayer::Callback recorder() {
        return [this](const std::string& event, const std::string& error) {
            events_.push_back({event, error});
            if (event != "playing") {
                loop_.stop();
            }
        };
    }

    // Runs the loop until the player posts "idle" or "error".
    void run_until_end() {
        // A one-shot 60 s guard stops the loop if no end event ever comes; it is cancelled after
        // so it cannot stop a later run.
        auto guard = loop_.add_timer(60000, false, [this] { loop_.stop(); });
        loop_.run([] { return true; });
        loop_.cancel_timer(guard);
    }

    // Runs the tasks already posted.
    void drain_loop() { loop_.run(nullptr); }

    test::TempDir dir_;
    std::string old_path_;
    std::string argv_file_;
    EventLoop loop_;
    RecordingConnection connection_;
    std::vector<Event> events_;
};

// Fixture sizes are given as multiples of one PCM frame, plus any remainder.
constexpr std::size_t kFrame = kPcmFrameBytes;

TEST_F(StreamPlayerTest, PlaysSourcesToTheirEnd) {
    struct Case {
        const char* name;
        std::size_t bytes;
        const char* mode;
        std::size_t audio;
        std::vector<Event> events;
    };
    // A 100-byte remainder after ten frames still yields an 11th audio frame, while a 3-byte
    // remainder yields none; "exit:1" with no output reports only the error, never "playing", and
    // "exit:2" after three frames reports "playing" then the error.
    const Case cases[] = {
        {"ten frames and a partial one",
         10 * kFrame + 100,
         "play",
         11,
         {{"playing", ""}, {"idle", ""}}},
        {"three bytes left over are dropped",
         2 * kFrame + 3,
         "play",
         2,
         {{"playing", ""}, {"idle", ""}}},
        {"failure without output", 0, "exit:1", 0, {{"error", "ffmpeg failed (exit status 1)"}}},
        {"failure after output",
         3 * kFrame,
         "exit:2",
         3,
         {{"playing", ""}, {"error", "ffmpeg failed (exit status 2)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh connection per case keeps frames and speaking flags from piling up across cases.
        RecordingConnection connection;
        events_.clear();
        ::setenv("FAKE_FFMPEG_MODE", c.mode, 1);
        StreamPlayer player;
        ASSERT_TRUE(
            player.start(&connection, &loop_, fixture("source.pcm", c.bytes), recorder()).ok());
        run_until_end();
        // Stopping and then draining makes any event posted after the end show up in events_.
        player.stop();
        drain_loop();
        EXPECT_EQ(events_, c.events);
        const auto frames = connection.frames();
        EXPECT_EQ(audio_frames(frames).size(), c.audio);
        // Even the failure with no output ends with one silence frame and speaking turned on and
        // then off.
        EXPECT_EQ(trailing_silence(frames), 1u) << "one silence frame on the way out";
        EXPECT_EQ(connection.speaking(), (std::vector<bool>{true, false}));
    }
}

TEST_F(StreamPlayerTest, BuildsTheFfmpegCommandLine) {
    // Options every run starts with.
    const std::vector<std::string> head = {"-hide_banner", "-loglevel", "error", "-nostdin"};
    // Only URL inputs get these reconnect, timeout and probe options.
    const std::vector<std::string> network = {"-reconnect",
                                              "1",
                                              "-reconnect_streamed",
                                              "1",
                                              "-reconnect_on_network_error",
                                              "1",
                                              "-reconnect_delay_max",
                                              "5",
                                              "-rw_timeout",
                                              "30000000",
                                              "-probesize",
                                              "32768",
                                              "-analyzeduration",
                                              "500000"};
    // Input flags, the input itself, then raw signed 16-bit little-endian stereo PCM at 48000 Hz
    // written to stdout.
    auto tail = [](const std::string& input) {
        return std::vector<std::string>{"-fflags",
                                        "+discardcorrupt",
                                        "-thread_queue_size",
                                        "512",
                                        "-i",
                                        input,
                                        "-vn",
                                        "-sn",
                                        "-f",
                                        "s16le",
                                        "-acodec",
                                        "pcm_s16le",
                                        "-ar",
                                        "48000",
                                        "-ac",
                                        "2",
                                        "pipe:1"};
    };
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const std::string file = fixture("song.pcm", kFrame);
    // A name starting with "-" is reached through "./" from the working directory.
    const std::string dash_dir = dir_.path();
    dir_.write("-x.pcm", test::pcm_noise(kFrame));
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // Runs from the temp dir so "./-x.pcm" names the file written above; the old directory is
    // restored after the cases.
    ASSERT_EQ(::chdir(dash_dir.c_str()), 0);

    struct Case {
        std::string input;
        std::vector<std::string> argv;
    };
    // A file input gets a file-only protocol whitelist, a URL gets the network options and an
    // http, https, tcp, tls and crypto whitelist, and "-x.pcm" is passed as "./-x.pcm" so it
    // cannot be read as an option.
    const Case cases[] = {
        {file, join({head, {"-protocol_whitelist", "file"}, tail(file)})},
        {"https://media.example/a.mp3?x=1",
         join({head,
               network,
               {"-protocol_whitelist", "http,https,tcp,tls,crypto"},
               tail("https://media.example/a.mp3?x=1")})},
        {"-x.pcm", join({head, {"-protocol_whitelist", "file"}, tail("./-x.pcm")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        events_.clear();
        StreamPlayer player;
        ASSERT_TRUE(player.start(&connection_, &loop_, c.input, recorder()).ok());
        run_until_end();
        player.stop();
        // Read after stop(), once the fake's run has ended.
        EXPECT_EQ(read_lines(argv_file_), c.argv);
    }
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(StreamPlayerTest, RefusesInputsBeforeStartingFfmpeg) {
    struct Case {
        std::string input;
        std::string message;
    };
    // Shared by the empty input, non-http(s) schemes and a URL whose host contains a space.
    const std::string required = "createAudioResource requires a file path or http(s) URL";
    // "concat:" and "pipe:" strings are not treated as URLs but as file paths, which do not exist;
    // a directory is refused like a missing file.
    const Case cases[] = {
        {"", required},
        {"file:///etc/passwd", required},
        {"ftp://files.example/a.mp3", required},
        {"wss://gateway.example/", required},
        {"http://bad host/a.mp3", required},
        {"concat:a.pcm|b.pcm", "Audio file not found: concat:a.pcm|b.pcm"},
        {"pipe:0", "Audio file not found: pipe:0"},
        {dir_.file("missing.pcm"), "Audio file not found: " + dir_.file("missing.pcm")},
        {dir_.path(), "Audio file not found: " + dir_.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        StreamPlayer player;
        Error error = player.start(&connection_, &loop_, c.input, recorder());
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.module, "discordvoice");
        EXPECT_EQ(error.function, "play");
        EXPECT_EQ(error.code, kErrRuntime);
        // An empty argv file shows the fake was not started for this input.
        EXPECT_TRUE(read_lines(argv_file_).empty()) << "ffmpeg must not have started";
    }
    // Refusals post nothing: draining gives no events, and no frame was sent.
    drain_loop();
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(connection_.frames().empty());
}

TEST_F(StreamPlayerTest, RefusesConnectionsAndLoopsItCannotUse) {
    const std::string file = fixture("song.pcm", kFrame);
    StreamPlayer player;
    // A null connection and one whose ready() is false get the same Discord-coded refusal; a null
    // loop is a runtime error. One player is reused after each refusal.
    Error error = player.start(nullptr, &loop_, file, recorder());
    EXPECT_EQ(error.message, "Voice connection is not ready");
    EXPECT_EQ(error.code, kErrDiscord);
    connection_.is_ready = false;
    EXPECT_EQ(player.start(&connection_, &loop_, file, recorder()).message,
              "Voice connection is not ready");
    connection_.is_ready = true;
    error = player.start(&connection_, nullptr, file, recorder());
    EXPECT_EQ(error.message, "Event loop is missing");
    EXPECT_EQ(error.code, kErrRuntime);

    ::setenv("PATH", dir_.path().c_str(), 1);
    if (!find_tool("ffmpeg").empty()) {
        GTEST_SKIP() << "an installed ffmpeg is found outside PATH";
    }
    EXPECT_EQ(player.start(&connection_, &loop_, file, recorder()).message,
              "ffmpeg is not installed. Run Ravelin-Setup.exe or `rvl update` to install "
              "required components.");
}

TEST_F(StreamPlayerTest, PauseSendsSilenceAndLosesNoFrame) {
    // Forty noise frames; the same fixture feeds both runs.
    const std::string file = fixture("song.pcm", 40 * kFrame);
    // The frames of an undisturbed run, to compare with.
    std::vector<Frame> reference;
    {
        // Uses its own connection; the loop and events_ are shared, hence the clear after the
        // block.
        RecordingConnection connection;
        StreamPlayer player;
        ASSERT_TRUE(player.start(&connection, &loop_, file, recorder()).ok());
        run_until_end();
        reference = audio_frames(connection.frames());
        ASSERT_EQ(reference.size(), 40u);
    }
    events_.clear();

    StreamPlayer player;
    ASSERT_TRUE(player.start(&connection_, &loop_, file, recorder()).ok());
    // Pauses once at least 5 frames are out, then waits for 10 more frames sent while paused.
    ASSERT_TRUE(connection_.wait_for([](const auto& frames) { return frames.size() >= 5; }));
    player.pause();
    const std::size_t paused_at = connection_.frames().size();
    ASSERT_TRUE(
        connection_.wait_for([&](const auto& frames) { return frames.size() >= paused_at + 10; }));
    player.unpause();
    run_until_end();

    const auto frames = connection_.frames();
    // The frames sent during the pause count as silence, so there are at least 10.
    EXPECT_GE(silence_count(frames), 10u);
    // Pausing neither drops nor repeats audio: the audio frames match the reference's 40, in
    // order.
    EXPECT_EQ(audio_frames(frames), reference) << "every frame once, in order";
    EXPECT_EQ(events_, (std::vector<Event>{{"playing", ""}, {"idle", ""}}));
}

TEST_F(StreamPlayerTest, StopEndsPlaybackWithoutAnEventAndReapsFfmpeg) {
    // Long enough that playback is still running when stop() is called.
    const std::string file = fixture("long.pcm", 500 * kFrame);
    StreamPlayer player;
    ASSERT_TRUE(player.start(&connection_, &loop_, file, recorder()).ok());
    ASSERT_TRUE(connection_.wait_for([](const auto& frames) { return frames.size() >= 3; }));
    const auto pid = StreamPlayerTesting::ffmpeg_pid(player);
    player.stop();
    const std::size_t sent = connection_.frames().size();
    // Signal 0 only probes; ESRCH means no such process, which a killed child that was never
    // waited for would not give.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "ffmpeg was killed and reaped";
    EXPECT_EQ(errno, ESRCH);
    drain_loop();
    // stop() posts no "idle"; only the earlier "playing" remains.
    EXPECT_EQ(events_, (std::vector<Event>{{"playing", ""}})) << "no idle after stop";
    EXPECT_LT(audio_frames(connection_.frames()).size(), 500u);
    EXPECT_EQ(trailing_silence(connection_.frames()), 1u);
    EXPECT_EQ(connection_.speaking(), (std::vector<bool>{true, false}));
    // A second stop() on a stopped player sends no further frame.
    player.stop();  // again: nothing happens
    EXPECT_EQ(connection_.frames().size(), sent);
}

TEST_F(StreamPlayerTest, StalledSourceWarnsThenFails) {
    test::LogCapture log(LogLevel::Warn);
    ::setenv("FAKE_FFMPEG_MODE", "stall", 1);
    StreamPlayer player;
    // Must come before start() so the new waits apply to the run.
    StreamPlayerTesting::shorten_waits(player);
    ASSERT_TRUE(player.start(&connection_, &loop_, fixture("song.pcm", kFrame), recorder()).ok());
    run_until_end();
    const auto pid = StreamPlayerTesting::ffmpeg_pid(player);
    player.stop();
    EXPECT_EQ(events_, (std::vector<Event>{{"error", "Audio stream stalled"}}));
    const std::string text = log.text();
    const std::string warning = "[WARN] [discordvoice] Audio stream stalled; waiting for ffmpeg";
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    // The first and last positions agree only when the warning appears exactly once.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << "warned once";
    const auto frames = connection_.frames();
    EXPECT_TRUE(audio_frames(frames).empty());
    // The first read counts 15000 ms; then 80 ms per read up to 30000 ms, each with one silence
    // frame, and one more on the way out.
    EXPECT_EQ(frames.size(), (30000u - 15000u) / 80u + 1u + 1u);
    EXPECT_EQ(connection_.speaking(), (std::vector<bool>{true, false}));
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the stalled ffmpeg is gone";
}

TEST(StreamPlayerEncode, EncodesOneFrame) {
    std::vector<std::uint8_t> out;
    // Static, so no started player is needed; a null pointer with size 0 is refused with its own
    // message.
    Error error = StreamPlayer::encode(nullptr, 0, out);
    EXPECT_EQ(error.message, "PCM frame is null");
    EXPECT_EQ(error.function, "encode");
    std::string pcm = test::pcm_noise(kFrame);
    ASSERT_TRUE(
        StreamPlayer::encode(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size(), out)
            .ok());
    EXPECT_FALSE(out.empty());
    // One frame of noise encodes to a non-empty packet that fits the Opus buffer.
    EXPECT_LE(out.size(), kOpusBufferBytes);
}

}  // namespace
}  // namespace kiln::discordvoice
