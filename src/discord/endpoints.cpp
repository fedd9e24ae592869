#include "discord/endpoints.hpp"

#include <cstdlib>

#include "core/url.hpp"
#include "net/ascii.hpp"
#include "runtime/log.hpp"

namespace kiln::discord {
namespace {

Error invalid_base(std::string message) {
    return Error(kErrInvalid, "discord", "Rest.api_base", std::move(message));
}

bool is_ipv4_loopback(std::string_view host) {
    if (!host.starts_with("127."))
        return false;
    int dots = 0;
    int digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0)
                return false;
            ++dots;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

// True for "localhost", any 127.x.x.x address and "::1".
bool is_loopback_api_host(std::string_view host) {
    return ascii_iequals(host, "localhost") || host == "::1" || is_ipv4_loopback(host);
}

}  // namespace

std::string check_api_base(std::string_view text, Error& error) {
    while (text.ends_with('/'))
        text.remove_suffix(1);
    Error parse_error;
    const Url url = Url::parse(text, parse_error);
    if (parse_error) {
        error = invalid_base("Invalid Discord API base: " + parse_error.message);
        return {};
    }
    if (url.scheme != "https" && url.scheme != "http") {
        error = invalid_base("The Discord API base must be an https URL");
        return {};
    }
    if (url.scheme == "http" && !is_loopback_api_host(url.host)) {
        error = invalid_base("The Discord API base may use http only on a loopback address");
        return {};
    }
    if (!url.query.empty() || text.find('?') != std::string_view::npos) {
        error = invalid_base("The Discord API base must not have a query");
        return {};
    }
    return std::string(text);
}

std::string api_base() {
    const char* value = std::getenv("KILN_DISCORD_API");
    if (value == nullptr || *value == '\0')
        return std::string(kDefaultApiBase);
    Error error;
    std::string base = check_api_base(value, error);
    if (error) {
        logger().warn("discord", "KILN_DISCORD_API ignored: " + error.message);
        return std::string(kDefaultApiBase);
    }
    return base;
}

}  // namespace kiln::discord
