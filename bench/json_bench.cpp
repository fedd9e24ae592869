// Parse and serialise throughput of kiln's JSON against RapidJSON on the same texts: a
// MESSAGE_CREATE dispatch (~2 KB) and a large GUILD_CREATE dispatch (~1 MB). Parsing is measured
// twice: into the flat JsonDocument, and into a Json tree (Json::parse: the document, then the
// tree built from it). RapidJSON parses into its Document with its pool allocator in both cases.
//
// Every comparison runs in rounds. In each round both libraries run the same operation for the
// same time slice, taking turns (the order flips every round), and the round's ratio is
// kiln MB/s / RapidJSON MB/s. A busy machine slows both sides of a round alike, so the median of
// the per-round ratios is the figure to read; min-max shows the spread. MB/s are medians too.
//
// Usage: json_bench [--glibc-defaults | --no-fastbins] [--rounds N] [seconds per comparison]
//
// By default the allocator is configured as rvl configures it at start-up
// (platform::configure_allocator: freed memory up to 32 MiB stays in the process). With
// --glibc-defaults the C library's own settings apply: after each large value is freed, glibc
// returns the top of the heap to the system and the next parse faults fresh pages in again,
// which on a virtual machine dominates the 1 MB case.
//
// --no-fastbins is a what-if for the allocator settings: rvl's settings plus glibc's fast bins
// turned off (mallopt M_MXFAST 0). Freeing a Json tree puts thousands of small blocks into the
// fast bins, and the next large request or large free merges them all in one pass
// (malloc_consolidate); without fast bins they merge as they are freed. RapidJSON, which frees a
// few large pool blocks, is hardly affected.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <malloc.h>

#include "platform/memory.hpp"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "json_payloads.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps results observable so the optimiser cannot drop the measured work.
volatile std::size_t g_sink = 0;

struct Settings {
    double seconds = 3.0;  // per comparison, both libraries together
    int rounds = 15;
};

// MB/s of op repeated for about `seconds`.
double slice_rate(std::size_t bytes, double seconds, const std::function<void()>& op) {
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Alternates the two operations round by round and prints the median of the per-round ratios
// with their range, and the median rates.
void compare(const char* what, std::size_t bytes, const Settings& settings,
             const std::function<void()>& kiln_op, const std::function<void()>& rapid_op) {
    double slice = settings.seconds / (2.0 * settings.rounds);
    // One untimed slice each warms caches, branch predictors and the allocator.
    slice_rate(bytes, slice / 2, kiln_op);
    slice_rate(bytes, slice / 2, rapid_op);
    std::vector<double> kiln_rates;
    std::vector<double> rapid_rates;
    std::vector<double> ratios;
    for (int round = 0; round < settings.rounds; ++round) {
        double kiln = 0;
        double rapid = 0;
        if (round % 2 == 0) {
            kiln = slice_rate(bytes, slice, kiln_op);
            rapid = slice_rate(bytes, slice, rapid_op);
        } else {
            rapid = slice_rate(bytes, slice, rapid_op);
            kiln = slice_rate(bytes, slice, kiln_op);
        }
        kiln_rates.push_back(kiln);
        rapid_rates.push_back(rapid);
        ratios.push_back(kiln / rapid);
    }
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %-22s kiln %7.0f MB/s  rapidjson %7.0f MB/s  ratio %.2f (%.2f-%.2f)\n", what,
                median(kiln_rates), median(rapid_rates), median(ratios), *low, *high);
    std::fflush(stdout);
}

void bench_payload(const char* name, const std::string& text, const Settings& settings) {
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

    auto rapid_parse = [&] {
        rapidjson::Document value;
        value.Parse(text.data(), text.size());
        g_sink = g_sink + value["d"].MemberCount();
    };

    // The flat document that Json::parse builds its tree from (and that the gateway reads).
    compare(
        "parse (document)", text.size(), settings,
        [&] {
            kiln::Error parse_error;
            kiln::JsonDocument value = kiln::JsonDocument::parse_borrowed(text, parse_error);
            g_sink = g_sink + value.root().get("d").size();
        },
        rapid_parse);

    compare(
        "parse (Json)", text.size(), settings,
        [&] {
            kiln::Error parse_error;
            kiln::Json value = kiln::Json::parse(text, parse_error);
            g_sink = g_sink + value.get("d").as_object().size();
        },
        rapid_parse);

    // Serialising is counted in bytes of the input text, like parsing.
    compare(
        "dump (compact)", text.size(), settings,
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

    compare(
        "parse + dump (Json)", text.size(), settings,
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
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    bool glibc_defaults = false;
    bool no_fastbins = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--glibc-defaults") == 0) {
            glibc_defaults = true;
        } else if (std::strcmp(argv[i], "--no-fastbins") == 0) {
            no_fastbins = true;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            settings.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::atof(argv[i]) > 0) {
            settings.seconds = std::atof(argv[i]);
        } else {
            std::fprintf(stderr,
                         "usage: json_bench [--glibc-defaults | --no-fastbins] [--rounds N] "
                         "[seconds per comparison]\n");
            return 2;
        }
    }
    if (glibc_defaults && no_fastbins) {
        std::fprintf(stderr, "json_bench: --glibc-defaults and --no-fastbins exclude each other\n");
        return 2;
    }
    if (!glibc_defaults) {
        kiln::platform::configure_allocator();
    }
    if (no_fastbins) {
        mallopt(M_MXFAST, 0);
    }
    const char* allocator = glibc_defaults ? "glibc defaults"
                            : no_fastbins  ? "as configured by rvl, without fast bins"
                                           : "as configured by rvl";
    std::printf("allocator: %s; %d alternating rounds, %.1f s per comparison\n", allocator,
                settings.rounds, settings.seconds);
    std::printf("ratio = kiln / rapidjson: median of the per-round ratios (min-max)\n");
    bench_payload("MESSAGE_CREATE", kiln::bench::message_create_payload(), settings);
    bench_payload("GUILD_CREATE", kiln::bench::guild_create_payload(), settings);
    return 0;
}
