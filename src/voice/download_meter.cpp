#include "voice/download_meter.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/clock.hpp"
#include "platform/console.hpp"
#include "platform/standard_streams.hpp"

namespace kiln::discordvoice {

namespace {

constexpr int kBarCells = 22;
constexpr std::int64_t kMinimumIntervalMs = 80;
constexpr std::int64_t kMinimumBytes = 262144;
constexpr const char* kIndent = "        ";

}  // namespace

DownloadMeter::DownloadMeter() : DownloadMeter(platform::standard_output_is_terminal()) {}

DownloadMeter::DownloadMeter(bool redraw) : redraw_(redraw) {}

std::string DownloadMeter::format_size(std::int64_t bytes) {
    if (bytes < 0) {
        return "?";
    }
    char text[64];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
        return text;
    }
    static const char* const kUnits[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, unit == 2 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string DownloadMeter::bar(std::int64_t done, std::int64_t total) {
    std::string cells(kBarCells, ' ');
    if (total >= 1) {
        const std::int64_t filled =
            std::clamp<std::int64_t>(done * kBarCells / total, 0, kBarCells);
        for (std::int64_t i = 0; i < filled; ++i) {
            cells[static_cast<std::size_t>(i)] = '=';
        }
        if (filled > 0 && done < total) {
            cells[static_cast<std::size_t>(filled - 1)] = '>';
        }
    } else {
        cells.assign(kBarCells, '-');
        const std::int64_t position = (std::max<std::int64_t>(done, 0) / kMinimumBytes) % kBarCells;
        cells[static_cast<std::size_t>(position)] = '>';
    }
    return "[" + cells + "]";
}

void DownloadMeter::update(std::int64_t done, std::int64_t total) {
    if (!redraw_) {
        return;
    }
    const std::int64_t now = platform::monotonic_ms();
    const bool final_update = total >= 1 && done >= total;
    if (!final_update && last_done_ >= 0 && now - last_update_ms_ < kMinimumIntervalMs &&
        done - last_done_ < kMinimumBytes) {
        return;
    }
    last_update_ms_ = now;
    last_done_ = done;
    std::string line = kIndent + format_size(done);
    if (total >= 1) {
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d%%",
                      static_cast<int>(std::min<std::int64_t>(done * 100 / total, 100)));
        line += " / " + format_size(total) + "  " + bar(done, total) + "  " + percent;
    } else {
        line += " downloaded  " + bar(done, -1);
    }
    show(line);
}

void DownloadMeter::status(const std::string& message) {
    if (!redraw_) {
        write(kIndent + message + "\n");
        return;
    }
    show(kIndent + message);
}

void DownloadMeter::finish(const std::string& message) {
    if (!redraw_) {
        write(kIndent + message + "\n");
    } else {
        show(kIndent + message);
        write("\n");
    }
    width_ = 0;
    last_done_ = -1;
    last_update_ms_ = 0;
}

void DownloadMeter::show(const std::string& line) {
    std::string text = "\r" + line;
    if (width_ > line.size()) {
        text.append(width_ - line.size(), ' ');
    }
    width_ = line.size();
    write(text);
}

void DownloadMeter::write(const std::string& text) {
    std::fflush(stdout);
    platform::write_standard_output(text.data(), text.size());
}

}  // namespace kiln::discordvoice
