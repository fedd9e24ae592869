// Voice connection costs, driven by bench/run_voice.sh against the fake voice server
// (tests/fakes/discord-voice.js) on loopback over TLS:
//   voice_bench certs DIR                      write the test certificate kit into DIR
//   voice_bench receive BASE SPEAKERS SECONDS  receive SPEAKERS x 50 packets/s for SECONDS;
//                                              print delivered/sent, CPU per packet and the
//                                              added delay (median, 99th percentile)
//   voice_bench send BASE MODE COUNT           send COUNT frames as fast as the sender takes
//                                              them (MODE aes or xchacha); print CPU per packet
// BASE is "127.0.0.1:PORT". Received packets are delivered to a C++ packet callback on the event
// loop, the place where the client handle calls Lua.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/event_loop.hpp"
#include "runtime/log.hpp"
#include "support/test_certs.hpp"
#include "voice/voice_connection.hpp"

namespace {

using kiln::EventLoop;
using kiln::discordvoice::VoiceConnection;
using kiln::discordvoice::VoiceOpenOptions;
using kiln::discordvoice::VoiceRtpPacket;
using Clock = std::chrono::steady_clock;

// User and system CPU time of the whole process, in microseconds.
double process_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

double thread_cpu_us() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double wall_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

VoiceOpenOptions options_for(const std::string& endpoint) {
    VoiceOpenOptions options;
    options.endpoint = endpoint;
    options.token = "bench-token";
    options.session_id = "bench-session";
    options.guild_id = "1000000000000000001";
    options.user_id = "1300000000000000099";
    options.channel_id = "1100000000000000001";
    return options;
}

// Runs the loop until `done` or `timeout`.
bool pump_until(EventLoop& loop, const std::function<bool()>& done,
                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    const auto timer = loop.add_timer(100, true, [&] {
        if (done() || Clock::now() > deadline) {
            loop.stop();
        }
    });
    loop.run([] { return true; });
    loop.cancel_timer(timer);
    return done();
}

bool open_ready(EventLoop& loop, VoiceConnection& connection, const std::string& endpoint) {
    bool ready = false;
    std::string failure;
    if (kiln::Error error = connection.open(
            options_for(endpoint), [&] { ready = true; },
            [&](const kiln::Error& error) { failure = error.message; })) {
        std::fprintf(stderr, "open failed: %s\n", error.message.c_str());
        return false;
    }
    pump_until(
        loop, [&] { return ready || !failure.empty(); }, std::chrono::seconds(10));
    if (!ready) {
        std::fprintf(stderr, "not ready: %s\n", failure.empty() ? "timeout" : failure.c_str());
    }
    return ready;
}

double percentile(std::vector<double>& values, double share) {
    if (values.empty()) {
        return 0;
    }
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(share * (values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                     values.end());
    return values[index];
}

int bench_receive(const std::string& base, int speakers, int seconds) {
    EventLoop loop;
    VoiceConnection connection(loop);
    std::vector<double> delays;
    delays.reserve(static_cast<std::size_t>(speakers) * 50 * seconds);
    connection.set_packet_callback([&](const VoiceRtpPacket& packet) {
        if (packet.opus.size() >= 8) {
            double sent = 0;
            std::memcpy(&sent, packet.opus.data(), sizeof sent);
            delays.push_back(wall_ms() - sent);
        }
    });
    const std::string endpoint = base + "/bench-receive?speakers=" + std::to_string(speakers) +
                                 "&seconds=" + std::to_string(seconds);
    if (!open_ready(loop, connection, endpoint)) {
        return 1;
    }
    const std::size_t expected = static_cast<std::size_t>(speakers) * 50 * seconds;
    const double cpu_start = process_cpu_us();
    // Up to two seconds beyond the stream for stragglers.
    pump_until(
        loop, [&] { return delays.size() >= expected; }, std::chrono::seconds(seconds + 2));
    const double cpu = process_cpu_us() - cpu_start;
    connection.close();
    const std::size_t delivered = delays.size();
    const double median = percentile(delays, 0.5);
    const double p99 = percentile(delays, 0.99);
    std::printf("%zu %zu %.2f %.3f %.3f\n", delivered, expected,
                delivered ? cpu / static_cast<double>(delivered) : 0.0, median, p99);
    return 0;
}

int bench_send(const std::string& base, const std::string& mode, int count) {
    EventLoop loop;
    VoiceConnection connection(loop);
    const std::string endpoint = base + (mode == "xchacha" ? "/bench-sink-xchacha" : "/bench-sink");
    if (!open_ready(loop, connection, endpoint)) {
        return 1;
    }
    const std::vector<std::uint8_t> frame(120, 0x5a);
    const double start = thread_cpu_us();
    for (int i = 0; i < count; ++i) {
        if (kiln::Error error = connection.send_opus(frame)) {
            std::fprintf(stderr, "send failed: %s\n", error.message.c_str());
            return 1;
        }
    }
    const double cpu = thread_cpu_us() - start;
    connection.close();
    std::printf("%.3f\n", cpu / count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    kiln::logger().set_level(kiln::LogLevel::Error);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "certs" && argc == 3) {
        kiln::testsupport::write_test_certificates(argv[2]);
        return 0;
    }
    if (mode == "receive" && argc == 5) {
        return bench_receive(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (mode == "send" && argc == 5) {
        return bench_send(argv[2], argv[3], std::atoi(argv[4]));
    }
    std::fprintf(stderr,
                 "usage: voice_bench certs DIR | receive BASE SPEAKERS SECONDS | "
                 "send BASE aes|xchacha COUNT\n");
    return 2;
}
