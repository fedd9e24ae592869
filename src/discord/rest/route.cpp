#include "discord/rest/route.hpp"

#include <vector>

#include "core/ascii.hpp"
#include "core/sha256.hpp"

namespace kiln::discord {
namespace {

constexpr std::string_view kApiPrefix = "/api/v10";
constexpr std::size_t kScopeHexChars = 16;

std::string_view strip_to_path(std::string_view path) {
    path = path.substr(0, path.find('?'));
    if (path.starts_with("https://") || path.starts_with("http://")) {
        const std::size_t authority = path.find("://") + 3;
        const std::size_t slash = path.find('/', authority);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    if (path.starts_with(kApiPrefix))
        path.remove_prefix(kApiPrefix.size());
    return path;
}

std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

bool is_snowflake(std::string_view segment) {
    if (segment.size() < 17 || segment.size() > 20)
        return false;
    for (char c : segment) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool names_major(std::string_view segment) {
    return segment == "channels" || segment == "guilds" || segment == "webhooks";
}

// Webhook and interaction paths carry their secret token two segments after the word:
// /webhooks/{id}/{token}, /interactions/{id}/{token}/callback.
bool is_token_position(const std::vector<std::string_view>& segments, std::size_t index) {
    return index >= 2 && (ascii_iequals(segments[index - 2], "webhooks") ||
                          ascii_iequals(segments[index - 2], "interactions"));
}

std::string fingerprint(std::string_view token) {
    return sha256_hex(token).substr(0, kScopeHexChars);
}

}  // namespace

Route route_of(std::string_view method, std::string_view path) {
    Route route;
    route.major = "global";
    std::string shape;
    const std::vector<std::string_view> segments = split_segments(strip_to_path(path));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string_view segment = segments[i];
        const std::string_view previous = i > 0 ? segments[i - 1] : std::string_view{};
        shape += '/';
        if (is_token_position(segments, i)) {
            shape += ":token";
            route.token_scope = fingerprint(segment);
        } else if (is_snowflake(segment)) {
            shape += ":id";
            if (names_major(previous))
                route.major = std::string(segment);
        } else if (previous == "reactions" && segment != "@me") {
            shape += ":emoji";
        } else {
            shape += segment;
        }
    }
    if (shape.empty())
        shape = "/";
    std::string upper(method);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    }
    route.key = upper + ":" + shape;
    return route;
}

}  // namespace kiln::discord
