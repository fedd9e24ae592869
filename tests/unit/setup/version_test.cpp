// Version numbers of releases and launchers: lenient parsing, validity and ordering.
#include "setup/version.hpp"

#include <gtest/gtest.h>

#include <locale>
#include <string>

namespace kiln::setup {
namespace {

TEST(Version, ParsesLenientlyAsReleaseManifestsWriteThem) {
    struct Case {
        const char* text;
        const char* parsed;
    };
    // A single v or V prefix is dropped and missing parts count as zero; pre-release and build
    // suffixes and anything after the third part are ignored, and spaces around numbers and dots
    // are tolerated. A part that is not a number stops the parse and zeros follow (1.x.3 gives
    // 1.0.0). A sign, a doubled v or an out-of-range first part gives 0.0.0.
    const Case cases[] = {
        {"1.2.3", "1.2.3"},
        {"v1.0.0", "1.0.0"},
        {"V2.1", "2.1.0"},
        {"1.2", "1.2.0"},
        {"7", "7.0.0"},
        {"1.2.3-beta+7", "1.2.3"},
        {"1.2.3+build-9", "1.2.3"},
        {" 1 . 2 . 3", "1.2.3"},
        {"1.x.3", "1.0.0"},
        {"nope", "0.0.0"},
        {"", "0.0.0"},
        {"vv1.0.0", "0.0.0"},
        {"-1.2.3", "0.0.0"},
        {"+1.2.3", "0.0.0"},
        {"1.-2.3", "1.0.0"},
        {"99999999999.1.1", "0.0.0"},
        {"1.2.3.4", "1.2.3"},
        {"1.2.3/../x", "1.2.3"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(to_string(parse_version(test.text)), test.parsed) << test.text;
    }
}

TEST(Version, ValidityNeedsALeadingDigitAndANonZeroVersionOrALeadingZero) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Validity needs a digit right after an optional v, so a leading space, a bare v and v.1 fail;
    // text after a valid number is allowed, and 0.0.0 counts as valid.
    const Case cases[] = {
        {"1.2.0", true}, {"v1.3.0", true}, {"0.0.0", true}, {"0", true},
        {"0.1", true},   {"", false},      {"v", false},    {"nope", false},
        {"beta", false}, {"v.1.0", false}, {" 1.0", false}, {"1.2.3-rc1", true},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(is_valid_version(test.text), test.valid) << test.text;
    }
}

TEST(Version, ComparesByMajorThenMinorThenPatch) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Parts compare as numbers, not as text: 1.10.0 is above 1.9.0 and 1.2.5 is below 1.2.10;
    // v1.3.0 equals 1.3 because the missing patch is zero.
    const Case cases[] = {
        {"1.2.0", "1.1.9", 1},   {"1.1.9", "1.2.0", -1}, {"1.2.5", "1.2.5", 0},
        {"2.0.0", "1.99.99", 1}, {"v1.3.0", "1.3", 0},   {"1.10.0", "1.9.0", 1},
        {"1.2.5", "1.2.10", -1},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(compare_versions(parse_version(test.a), parse_version(test.b)), test.order)
            << test.a << " vs " << test.b;
    }
}

// A locale that groups thousands with "." (as German does): a stream in it reads "1.000" as one
// number.
struct DotGrouping : std::numpunct<char> {
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
    char do_decimal_point() const override { return ','; }
};

TEST(Version, ParsingIgnoresTheGlobalLocale) {
    // std::locale::global returns the previous global locale, which is put back before any check,
    // so no failure here can leave the dot-grouping locale installed for later tests.
    const std::locale saved =
        std::locale::global(std::locale(std::locale::classic(), new DotGrouping));
    const std::string parsed = to_string(parse_version("1.000.3"));
    const bool valid = is_valid_version("1.000.3");
    std::locale::global(saved);
    // A read that honoured this locale would take 1.000 as one thousand; 1.0.3 shows each part is
    // read on its own.
    EXPECT_EQ(parsed, "1.0.3");
    EXPECT_TRUE(valid);
}

}  // namespace
}  // namespace kiln::setup
