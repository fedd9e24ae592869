// The download meter's pure parts: sizes and the progress bar.
#include "voice/download_meter.hpp"

#include <gtest/gtest.h>

namespace kiln::discordvoice {
namespace {

TEST(DownloadMeter, FormatsSizesInBinaryUnits) {
    struct Case {
        long long bytes;
        const char* text;
    };
    const Case cases[] = {
        {-1, "?"},
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5LL * 1024 * 1024 * 1024 * 1024, "5120.00 GB"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(DownloadMeter::format_size(test.bytes), test.text) << test.bytes;
    }
}

TEST(DownloadMeter, BarFillsToAPointerThenCompletes) {
    struct Case {
        long long done;
        long long total;
        const char* bar;
    };
    const Case cases[] = {
        {11, 22, "[==========>           ]"},    {22, 22, "[======================]"},
        {0, 22, "[                      ]"},     {1, 22, "[>                     ]"},
        {30, 22, "[======================]"},    {-5, 22, "[                      ]"},
        {21, 22, "[====================> ]"},    {0, -1, "[>---------------------]"},
        {262144, 0, "[->--------------------]"}, {262144LL * 23, -1, "[->--------------------]"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(DownloadMeter::bar(test.done, test.total), test.bar)
            << test.done << "/" << test.total;
    }
}

}  // namespace
}  // namespace kiln::discordvoice
