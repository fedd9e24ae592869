#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiln::setup {

// A release or launcher version: major.minor.patch.
struct Version {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;
};

// Lenient reading: one leading "v" or "V" is dropped, anything from the first "+" and then from
// the first "-" is ignored, and up to three decimal numbers separated by dots are read (white
// space before a number and a sign are accepted). Missing parts are 0; text whose major number
// cannot be read gives 0.0.0.
Version parse_version(std::string_view text);

// True for text that starts (after an optional "v") with a digit and either names a version
// above 0.0.0 or starts with "0".
bool is_valid_version(std::string_view text);

// -1, 0 or 1 as `a` is lower than, equal to or greater than `b`.
int compare_versions(const Version& a, const Version& b);

// "major.minor.patch".
std::string to_string(const Version& version);

}  // namespace kiln::setup
