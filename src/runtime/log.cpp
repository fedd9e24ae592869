#include "runtime/log.hpp"

#include <cctype>
#include <string>

#include "platform/clock.hpp"

namespace kiln {

namespace {

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return "TRACE";
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Off:
            break;
    }
    return "OFF";
}

}  // namespace

Logger& logger() {
    static Logger instance;
    return instance;
}

LogLevel Logger::parse_level(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "trace")
        return LogLevel::Trace;
    if (lower == "debug")
        return LogLevel::Debug;
    if (lower == "info")
        return LogLevel::Info;
    if (lower == "warn" || lower == "warning")
        return LogLevel::Warn;
    if (lower == "error")
        return LogLevel::Error;
    if (lower == "off" || lower == "none")
        return LogLevel::Off;
    return LogLevel::Info;
}

void Logger::set_streams(std::FILE* out, std::FILE* err) {
    std::lock_guard lock(mutex_);
    out_ = out;
    err_ = err;
}

void Logger::log(LogLevel level, std::string_view category, std::string_view message) {
    if (!enabled(level)) {
        return;
    }
    std::string line;
    line.reserve(32 + category.size() + message.size());
    line += '[';
    line += platform::local_timestamp();
    line += "] [";
    line += level_name(level);
    line += "] [";
    line += category;
    line += "] ";
    line += message;
    line += '\n';

    std::lock_guard lock(mutex_);
    bool to_err = level >= LogLevel::Warn;
    std::FILE* stream = to_err ? (err_ ? err_ : stderr) : (out_ ? out_ : stdout);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace kiln
