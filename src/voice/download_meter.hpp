#pragma once

#include <cstdint>
#include <string>

namespace kiln::discordvoice {

// Progress of a download on the console, one line per entry. On a terminal the line is redrawn
// in place (size, bar, percentage), at most every 80 ms or 256 KiB; elsewhere (a pipe, a log
// file) only status and final lines are printed, each on a line of its own.
class DownloadMeter {
  public:
    DownloadMeter();
    // Decides redrawing explicitly (for tests); the default asks whether standard output is a
    // terminal.
    explicit DownloadMeter(bool redraw);

    // Bytes done of `total` (below 1: unknown).
    void update(std::int64_t done, std::int64_t total);
    // A line that stays open for what follows ("Extracting archive...").
    void status(const std::string& message);
    // The entry's last line, ended by a newline; the meter starts afresh afterwards.
    void finish(const std::string& message);

    // "?" for negative sizes, "N B" below 1024, then "%.1f KB", "%.1f MB" or "%.2f GB".
    static std::string format_size(std::int64_t bytes);
    // "[" + 22 cells + "]": filled with "=" up to a ">" for a known total; for an unknown total
    // (below 1) a ">" moving every 256 KiB over "-".
    static std::string bar(std::int64_t done, std::int64_t total);

  private:
    void show(const std::string& line);
    void write(const std::string& text);

    bool redraw_;
    std::size_t width_ = 0;
    std::int64_t last_update_ms_ = 0;
    std::int64_t last_done_ = -1;
};

}  // namespace kiln::discordvoice
