#pragma once

#include <cstdio>
#include <string>

#include "runtime/log.hpp"

namespace kiln::test {

// Sends the logger's output to a temporary file for the lifetime of this object, at `level`.
class LogCapture {
  public:
    explicit LogCapture(LogLevel level = LogLevel::Debug)
        : file_(std::tmpfile()), old_level_(logger().level()) {
        logger().set_streams(file_, file_);
        logger().set_level(level);
    }
    ~LogCapture() {
        logger().set_streams(nullptr, nullptr);
        logger().set_level(old_level_);
        if (file_)
            std::fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far.
    std::string text() const {
        std::string out;
        if (!file_)
            return out;
        std::fflush(file_);
        std::rewind(file_);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
            out.append(buffer, n);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

    std::size_t count(const std::string& needle) const {
        const std::string all = text();
        std::size_t found = 0;
        for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1))
            ++found;
        return found;
    }

  private:
    std::FILE* file_;
    LogLevel old_level_;
};

}  // namespace kiln::test
