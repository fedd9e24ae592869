/*
 * Reads loose version text into three numbers, decides whether text names a version, and compares
 * and prints versions. Parsing goes through a string stream set to the classic locale, so numbers
 * are read the same way whatever the global locale is.
 */
#include "setup/version.hpp"

#include <locale>
#include <sstream>

namespace kiln::setup {

namespace {

std::string_view without_v(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
        text.remove_prefix(1);
    }
    return text;
}

// Reads one integer as a stream extraction does; false when none could be read.
bool read_number(std::istringstream& in, std::int32_t& out) {
    std::int32_t value = 0;
    if (!(in >> value)) {
        return false;
    }
    out = value;
    return true;
}

// Skips white space and takes a "." when it comes next.
bool take_dot(std::istringstream& in) {
    in >> std::ws;
    if (in.peek() != '.') {
        return false;
    }
    in.get();
    return true;
}

}  // namespace

Version parse_version(std::string_view text) {
    text = without_v(text);
    // The "+" part is cut before the "-" part, so "1.2.3-rc+b-7" becomes "1.2.3". A pre-release
    // therefore compares equal to its release.
    text = text.substr(0, text.find('+'));
    text = text.substr(0, text.find('-'));
    std::istringstream in{std::string(text)};
    in.imbue(std::locale::classic());
    Version version;
    if (!read_number(in, version.major)) {
        return {};
    }
    // Each part is read only when the one before it succeeded. "1.2" gives 1.2.0, and "1.x" stops
    // after the major number, giving 1.0.0.
    if (take_dot(in) && read_number(in, version.minor) && take_dot(in)) {
        read_number(in, version.patch);
    }
    return version;
}

bool is_valid_version(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    text = without_v(text);
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    const Version version = parse_version(text);
    // The leading-"0" test lets "0.0.0" and "0" through, since they parse to all zeros. "1abc"
    // parses as 1.0.0 and also passes.
    return version.major > 0 || version.minor > 0 || version.patch > 0 || text.front() == '0';
}

int compare_versions(const Version& a, const Version& b) {
    const std::int32_t left[] = {a.major, a.minor, a.patch};
    const std::int32_t right[] = {b.major, b.minor, b.patch};
    // Parts are compared from major to patch, and the first difference decides. For example,
    // 1.10.0 is greater than 1.9.5.
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

std::string to_string(const Version& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

}  // namespace kiln::setup
