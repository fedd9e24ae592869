#include "discord/rest/rate_limit_headers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/ascii.hpp"
#include "core/json.hpp"

namespace kiln::discord {
namespace {

constexpr std::size_t kMaxBodyToRead = 64 * 1024;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// A plain non-negative decimal number: digits with an optional fraction. Signs, exponents,
// "inf" and "nan" are refused.
bool parse_decimal(std::string_view text, double& value) {
    text = trim(text);
    if (text.empty())
        return false;
    bool digit_seen = false;
    bool dot_seen = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit_seen = true;
        } else if (c == '.' && !dot_seen) {
            dot_seen = true;
        } else {
            return false;
        }
    }
    if (!digit_seen)
        return false;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        value = std::numeric_limits<double>::max();
        return true;
    }
    return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

std::int64_t seconds_to_ms(double seconds) {
    const double ms = seconds * 1000.0;
    if (!(ms < static_cast<double>(kMaxRateLimitWaitMs)))
        return kMaxRateLimitWaitMs;
    return static_cast<std::int64_t>(ms);
}

// Discord's 429 bodies: {"message": ..., "retry_after": 1.5, "global": false}.
void read_429_body(const HttpResponse& response, RateLimitHeaders& headers, bool retry_known) {
    const std::string& body = response.body;
    if (body.empty() || body.front() != '{' || body.size() > kMaxBodyToRead)
        return;
    Error error;
    const Json json = Json::parse(body, error);
    if (error || !json.is_object())
        return;
    if (json.get("global").is_bool() && json.get("global").as_bool())
        headers.global = true;
    const Json& retry = json.get("retry_after");
    if (!retry_known && retry.is_number() && std::isfinite(retry.as_double()) &&
        retry.as_double() >= 0) {
        headers.retry_after_ms = seconds_to_ms(retry.as_double());
    }
}

}  // namespace

std::int64_t parse_seconds_ms(std::string_view text) {
    double seconds = 0;
    if (!parse_decimal(text, seconds))
        return -1;
    return seconds_to_ms(seconds);
}

std::int64_t parse_epoch_ms(std::string_view text) {
    constexpr double kLatestSeconds = 9.0e11;
    double seconds = 0;
    if (!parse_decimal(text, seconds) || seconds > kLatestSeconds)
        return -1;
    return static_cast<std::int64_t>(seconds * 1000.0);
}

std::int32_t parse_count(std::string_view text) {
    double count = 0;
    if (!parse_decimal(text, count))
        return -1;
    if (count >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(count);
}

RateLimitHeaders read_rate_limit_headers(const HttpResponse& response) {
    RateLimitHeaders headers;
    headers.bucket = std::string(trim(response.header("x-ratelimit-bucket")));
    headers.remaining = parse_count(response.header("x-ratelimit-remaining"));
    headers.limit = parse_count(response.header("x-ratelimit-limit"));
    headers.reset_after_ms =
        std::max<std::int64_t>(0, parse_seconds_ms(response.header("x-ratelimit-reset-after")));
    headers.window_ms =
        std::max<std::int64_t>(0, parse_epoch_ms(response.header("x-ratelimit-reset")));
    const std::int64_t retry = parse_seconds_ms(response.header("retry-after"));
    headers.retry_after_ms = std::max<std::int64_t>(0, retry);
    headers.global = ascii_iequals(trim(response.header("x-ratelimit-global")), "true") ||
                     ascii_iequals(trim(response.header("x-ratelimit-scope")), "global");
    if (response.status == 429)
        read_429_body(response, headers, retry > 0);
    return headers;
}

}  // namespace kiln::discord
