// Parse and serialise throughput of kiln::Json against RapidJSON on the same texts: a
// MESSAGE_CREATE dispatch (~2 KB) and a large GUILD_CREATE dispatch (~1 MB). Prints MB/s for
// both libraries and the ratio kiln / RapidJSON.
//
// Usage: json_bench [--glibc-defaults] [seconds per measurement]
//
// By default the allocator is configured as rvl configures it at start-up
// (platform::configure_allocator: freed memory up to 32 MiB stays in the process). With
// --glibc-defaults the C library's own settings apply: after each large value is freed, glibc
// returns the top of the heap to the system and the next parse faults fresh pages in again,
// which on a virtual machine dominates the 1 MB case.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/memory.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/json.hpp"
#include "json_payloads.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps results observable so the optimiser cannot drop the measured work.
volatile std::size_t g_sink = 0;

struct Rates {
    double kiln = 0;
    double rapid = 0;
};

// MB/s of one round of op, repeated for about `seconds`.
double round_rate(std::size_t bytes, double seconds, const std::function<void()>& op) {
    std::size_t iterations = 0;
    auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        op();
        ++iterations;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);
    return static_cast<double>(bytes) * static_cast<double>(iterations) / elapsed.count() / 1e6;
}

// Best rates of several rounds. The two libraries take turns round by round, so a busy machine
// slows both alike.
Rates measure(std::size_t bytes, double seconds, const std::function<void()>& kiln_op,
              const std::function<void()>& rapid_op) {
    constexpr int kRounds = 6;
    Rates best;
    for (int round = 0; round < kRounds; ++round) {
        best.kiln = std::max(best.kiln, round_rate(bytes, seconds / kRounds, kiln_op));
        best.rapid = std::max(best.rapid, round_rate(bytes, seconds / kRounds, rapid_op));
    }
    return best;
}

void report(const char* what, const Rates& rates) {
    std::printf("%-18s kiln %8.1f MB/s   rapidjson %8.1f MB/s   ratio %.2f\n", what, rates.kiln,
                rates.rapid, rates.kiln / rates.rapid);
}

void bench_payload(const char* name, const std::string& text, double seconds) {
    std::printf("%s (%zu bytes)\n", name, text.size());

    kiln::Error error;
    kiln::Json parsed = kiln::Json::parse(text, error);
    if (error) {
        std::fprintf(stderr, "kiln failed to parse %s: %s\n", name, error.message.c_str());
        std::exit(1);
    }
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) {
        std::fprintf(stderr, "rapidjson failed to parse %s\n", name);
        std::exit(1);
    }

    Rates parse = measure(
        text.size(), seconds,
        [&] {
            kiln::Error parse_error;
            kiln::Json value = kiln::Json::parse(text, parse_error);
            g_sink = g_sink + value.get("d").as_object().size();
        },
        [&] {
            rapidjson::Document value;
            value.Parse(text.data(), text.size());
            g_sink = g_sink + value["d"].MemberCount();
        });
    report("  parse", parse);

    // Serialising is counted in bytes of the input text, like parsing.
    Rates dump = measure(
        text.size(), seconds,
        [&] {
            std::string out = parsed.dump();
            g_sink = g_sink + out.size();
        },
        [&] {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
            g_sink = g_sink + buffer.GetSize();
        });
    report("  dump (compact)", dump);

    Rates round_trip = measure(
        text.size(), seconds,
        [&] {
            kiln::Error parse_error;
            std::string out = kiln::Json::parse(text, parse_error).dump();
            g_sink = g_sink + out.size();
        },
        [&] {
            rapidjson::Document value;
            value.Parse(text.data(), text.size());
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            value.Accept(writer);
            g_sink = g_sink + buffer.GetSize();
        });
    report("  parse + dump", round_trip);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    bool glibc_defaults = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--glibc-defaults") == 0) {
            glibc_defaults = true;
        } else if (std::atof(argv[i]) > 0) {
            seconds = std::atof(argv[i]);
        }
    }
    if (!glibc_defaults) {
        kiln::platform::configure_allocator();
    }
    std::printf("allocator: %s\n", glibc_defaults ? "glibc defaults" : "as configured by rvl");
    bench_payload("MESSAGE_CREATE", kiln::bench::message_create_payload(), seconds);
    bench_payload("GUILD_CREATE", kiln::bench::guild_create_payload(), seconds);
    return 0;
}
