// Stream player pacing and cost: players fed from a PCM fixture (through the fake ffmpeg of
// tests/fakes/bin, which copies the file to its output) into recording connections. Reports the
// send interval of the audio frames (mean, p50, p99 and max of |interval - 20 ms|, the shortest
// interval) and the CPU time of each player thread over its wall time.
//
//   player_bench [seconds=60] [players=20]
//
// First one player alone, then `players` at once, each for `seconds` of audio. Each run is
// followed by the same number of bare pacing threads (sleep until the next 20 ms deadline, do
// nothing else) for as long: the machine's own scheduling floor, measured beside the players.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.hpp"
#include "runtime/event_loop.hpp"
#include "voice/stream_player.hpp"

namespace {

using namespace kiln;
using namespace kiln::discordvoice;
using Clock = std::chrono::steady_clock;

// Reads the calling thread's CPU clock in seconds, so two readings can only be compared when both
// are taken on the same thread.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Records when each audio frame was sent and the player thread's CPU time at its end.
class TimingConnection : public StreamPlayerConnection {
  public:
    bool ready() const override { return true; }
    // Only frames that differ from the three-byte pattern below are timed. The first timed frame
    // also takes the starting CPU reading, so setup done before audio flows is not counted.
    Error send_opus(std::span<const std::uint8_t> frame) override {
        const bool silence =
            frame.size() == 3 && frame[0] == 0xF8 && frame[1] == 0xFF && frame[2] == 0xFE;
        if (!silence) {
            std::lock_guard lock(mutex_);
            if (sends.empty()) {
                start_cpu = thread_cpu_seconds();
            }
            sends.push_back(Clock::now());
        }
        return {};
    }
    void set_speaking(bool speaking) override {
        // Only a stop in speaking records the end reading; if that happens more than once, the
        // last one wins.
        if (!speaking) {
            std::lock_guard lock(mutex_);
            end_cpu = thread_cpu_seconds();
        }
    }

    // Guards sends, start_cpu and end_cpu while a player may be calling in. run() reads them
    // without the lock, but only after every player has been stopped.
    std::mutex mutex_;
    std::vector<Clock::time_point> sends;
    double start_cpu = 0;
    double end_cpu = 0;
};

// Pools the values of every stream or thread of one run, so the percentiles in report() cover all
// of them together.
struct Summary {
    std::vector<double> jitter_ms;  // |interval - 20|
    std::vector<double> intervals_ms;
    std::vector<double> cpu_share;  // per stream
    std::size_t frames = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t index =
        static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

// All players share one event loop. Every event other than "playing" counts as one player
// finishing, errors included. When the count reaches `players`, the loop is stopped.
Summary run(const std::string& fixture, int players) {
    EventLoop loop;
    std::vector<std::unique_ptr<TimingConnection>> connections;
    std::vector<std::unique_ptr<StreamPlayer>> list;
    int ended = 0;
    for (int i = 0; i < players; ++i) {
        connections.push_back(std::make_unique<TimingConnection>());
        list.push_back(std::make_unique<StreamPlayer>());
        Error error =
            list.back()->start(connections.back().get(), &loop, fixture,
                               [&](const std::string& event, const std::string& text) {
                                   if (event == "error") {
                                       std::fprintf(stderr, "player error: %s\n", text.c_str());
                                   }
                                   if (event != "playing" && ++ended == players) {
                                       loop.stop();
                                   }
                               });
        if (!error.ok()) {
            std::fprintf(stderr, "start failed: %s\n", error.message.c_str());
            std::exit(1);
        }
    }
    loop.run([] { return true; });
    // Stopping every player before the results are read means nothing is still appending to
    // `sends` while they are summarised.
    for (auto& player : list) {
        player->stop();
    }
    Summary summary;
    for (auto& connection : connections) {
        const auto& sends = connection->sends;
        summary.frames += sends.size();
        // Intervals are taken between consecutive sends of the same connection, never across
        // connections. Example: sends at 0, 21 and 39 ms give intervals of 21 and 18 ms and jitter
        // of 1 and 2 ms.
        for (std::size_t i = 1; i < sends.size(); ++i) {
            const double interval =
                std::chrono::duration<double, std::milli>(sends[i] - sends[i - 1]).count();
            summary.intervals_ms.push_back(interval);
            summary.jitter_ms.push_back(std::fabs(interval - 20.0));
        }
        // At least two sends are needed so the wall span is non-zero; cpu_share is the CPU seconds
        // used per wall second between the first and last frame.
        if (sends.size() > 1) {
            const double wall = std::chrono::duration<double>(sends.back() - sends.front()).count();
            summary.cpu_share.push_back((connection->end_cpu - connection->start_cpu) / wall);
        }
    }
    return summary;
}

// Threads that only wait for 20 ms deadlines, recording when they wake.
Summary bare_pacers(int threads, int seconds) {
    // Each thread appends only to its own vector, so no lock is needed; the vectors are read only
    // after join().
    std::vector<std::vector<Clock::time_point>> wakes(static_cast<std::size_t>(threads));
    std::vector<std::thread> list;
    for (int i = 0; i < threads; ++i) {
        list.emplace_back([&, i] {
            auto& mine = wakes[static_cast<std::size_t>(i)];
            auto deadline = Clock::now();
            const auto end = deadline + std::chrono::seconds(seconds);
            while (deadline < end) {
                std::this_thread::sleep_until(deadline);
                mine.push_back(Clock::now());
                deadline += std::chrono::milliseconds(20);
                // When a wake lands after the next deadline, the deadline is reset to now instead
                // of catching up slot by slot. Example: a deadline of 20 ms woken at 45 ms moves
                // to 40, which has passed, so it becomes 45. The next sleep returns at once, and
                // pacing resumes at 65.
                if (Clock::now() >= deadline) {
                    deadline = Clock::now();
                }
            }
        });
    }
    for (auto& thread : list) {
        thread.join();
    }
    Summary summary;
    for (const auto& times : wakes) {
        summary.frames += times.size();
        for (std::size_t i = 1; i < times.size(); ++i) {
            const double interval =
                std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count();
            summary.intervals_ms.push_back(interval);
            summary.jitter_ms.push_back(std::fabs(interval - 20.0));
        }
    }
    return summary;
}

// Every figure falls back to 0 when its vector is empty. CPU is the mean and the maximum of the
// per-stream shares, times 100 to give a percentage of one core.
void report(const char* label, const Summary& s) {
    double sum = 0;
    for (double value : s.intervals_ms) {
        sum += value;
    }
    const double mean =
        s.intervals_ms.empty() ? 0 : sum / static_cast<double>(s.intervals_ms.size());
    const double min_interval =
        s.intervals_ms.empty() ? 0
                               : *std::min_element(s.intervals_ms.begin(), s.intervals_ms.end());
    double cpu = 0;
    for (double value : s.cpu_share) {
        cpu += value;
    }
    cpu = s.cpu_share.empty() ? 0 : cpu / static_cast<double>(s.cpu_share.size());
    std::printf(
        "%s: %zu frames; interval mean %.3f ms, shortest %.3f ms; |interval-20ms| p50 %.3f "
        "ms, p99 %.3f ms, max %.3f ms; CPU per stream %.3f %% of a core (max %.3f %%)\n",
        label, s.frames, mean, min_interval, percentile(s.jitter_ms, 0.5),
        percentile(s.jitter_ms, 0.99),
        s.jitter_ms.empty() ? 0 : *std::max_element(s.jitter_ms.begin(), s.jitter_ms.end()),
        cpu * 100,
        s.cpu_share.empty() ? 0 : *std::max_element(s.cpu_share.begin(), s.cpu_share.end()) * 100);
    // stdout is fully buffered when piped, so flushing makes each line appear as soon as its run
    // ends.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // std::atoi gives 0 for text that is not a number.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int players = argc > 2 ? std::atoi(argv[2]) : 20;
    // The fake binaries directory goes first in PATH so it is found before any real ffmpeg. An
    // unset PATH leaves just that directory and a trailing colon.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (std::string(KILN_TESTS_DIR) + "/fakes/bin:" + (path ? path : "")).c_str(), 1);

    // A fixture of `seconds` of a 440 Hz tone with a little noise.
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::string fixture = platform::join_path(tmp && *tmp ? tmp : "/tmp", "player_bench.pcm");
    {
        std::FILE* file = std::fopen(fixture.c_str(), "wb");
        if (file == nullptr) {
            std::perror("fixture");
            return 1;
        }
        // A linear congruential generator. Bits 16 to 23 of its state give 0 to 255, and
        // subtracting 128 makes noise of -128 to 127 around a tone of amplitude 8000, which stays
        // inside int16.
        std::uint32_t state = 1;
        // 48000 samples per second. Each sample is written as four bytes, the same little-endian
        // 16-bit value twice, so a second of audio is 192000 bytes.
        const long samples = 48000L * seconds;
        for (long i = 0; i < samples; ++i) {
            state = state * 1103515245u + 12345u;
            const double tone = std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 48000.0);
            const auto value = static_cast<std::int16_t>(
                tone * 8000 + static_cast<int>((state >> 16) & 0xff) - 128);
            const unsigned char bytes[4] = {static_cast<unsigned char>(value & 0xff),
                                            static_cast<unsigned char>((value >> 8) & 0xff),
                                            static_cast<unsigned char>(value & 0xff),
                                            static_cast<unsigned char>((value >> 8) & 0xff)};
            std::fwrite(bytes, 1, sizeof bytes, file);
        }
        std::fclose(file);
    }
    // Each player run is followed by bare pacers with the same count and duration, so the two can
    // be compared side by side.
    report("1 player", run(fixture, 1));
    report("1 bare pacer", bare_pacers(1, seconds));
    report((std::to_string(players) + " players").c_str(), run(fixture, players));
    report((std::to_string(players) + " bare pacers").c_str(), bare_pacers(players, seconds));
    std::remove(fixture.c_str());
    return 0;
}
