#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace kiln {

enum class LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

// The process-wide, thread-safe logger. Lines are written whole under one lock:
// "[YYYY-mm-dd HH:MM:SS] [LEVEL] [category] message". Trace, Debug and Info go to standard
// output, Warn and Error to standard error.
class Logger {
  public:
    void log(LogLevel level, std::string_view category, std::string_view message);
    void trace(std::string_view category, std::string_view message) {
        log(LogLevel::Trace, category, message);
    }
    void debug(std::string_view category, std::string_view message) {
        log(LogLevel::Debug, category, message);
    }
    void info(std::string_view category, std::string_view message) {
        log(LogLevel::Info, category, message);
    }
    void warn(std::string_view category, std::string_view message) {
        log(LogLevel::Warn, category, message);
    }
    void error(std::string_view category, std::string_view message) {
        log(LogLevel::Error, category, message);
    }

    // Cheap test for callers that build expensive messages.
    bool enabled(LogLevel level) const {
        return level != LogLevel::Off && level >= level_.load(std::memory_order_relaxed);
    }
    void set_level(LogLevel level) { level_.store(level, std::memory_order_relaxed); }
    LogLevel level() const { return level_.load(std::memory_order_relaxed); }

    static LogLevel parse_level(std::string_view text);

    // Redirects output (tests). Null restores the standard streams.
    void set_streams(std::FILE* out, std::FILE* err);

  private:
    std::mutex mutex_;
    std::atomic<LogLevel> level_{LogLevel::Info};
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

Logger& logger();

}  // namespace kiln
