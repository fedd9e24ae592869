#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "runtime/log.hpp"

namespace {

using kiln::Logger;
using kiln::LogLevel;

TEST(LoggerLevels, ParseLevelNames) {
    const std::pair<const char*, LogLevel> cases[] = {
        {"trace", LogLevel::Trace}, {"DEBUG", LogLevel::Debug},  {"info", LogLevel::Info},
        {"warn", LogLevel::Warn},   {"WARNING", LogLevel::Warn}, {"Error", LogLevel::Error},
        {"off", LogLevel::Off},     {"none", LogLevel::Off},     {"verbose", LogLevel::Info},
        {"", LogLevel::Info},
    };
    for (const auto& [text, level] : cases) {
        EXPECT_EQ(Logger::parse_level(text), level) << text;
    }
}

class CapturedLogger : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        logger_.set_streams(out_, err_);
    }
    void TearDown() override {
        std::fclose(out_);
        std::fclose(err_);
    }
    static std::string contents(std::FILE* file) {
        std::rewind(file);
        std::string text;
        char buffer[4096];
        size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, count);
        return text;
    }
    Logger logger_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

TEST_F(CapturedLogger, LinesGoToTheirStreamsInTheFixedLayout) {
    logger_.set_level(LogLevel::Trace);
    logger_.trace("modules", "t");
    logger_.info("runtime", "i");
    logger_.warn("discord", "w");
    logger_.error("http", "e");
    const std::regex out_layout(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[TRACE\] \[modules\] t\n)"
                                R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[INFO\] \[runtime\] i\n)");
    const std::regex err_layout(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[WARN\] \[discord\] w\n)"
                                R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[ERROR\] \[http\] e\n)");
    EXPECT_TRUE(std::regex_match(contents(out_), out_layout)) << contents(out_);
    EXPECT_TRUE(std::regex_match(contents(err_), err_layout)) << contents(err_);
}

TEST_F(CapturedLogger, LevelsBelowTheMinimumAndOffAreDropped) {
    logger_.set_level(LogLevel::Warn);
    logger_.info("runtime", "hidden");
    logger_.log(LogLevel::Off, "runtime", "never");
    logger_.warn("runtime", "shown");
    EXPECT_EQ(contents(out_), "");
    EXPECT_NE(contents(err_).find("shown"), std::string::npos);

    logger_.set_level(LogLevel::Off);
    logger_.error("runtime", "silenced");
    EXPECT_EQ(contents(err_).find("silenced"), std::string::npos);
}

}  // namespace
