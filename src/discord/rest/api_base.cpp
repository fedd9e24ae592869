#include "discord/rest/api_base.hpp"

#include <optional>

#include "core/url.hpp"
#include "net/loopback_host.hpp"
#include "platform/paths.hpp"
#include "runtime/log.hpp"

namespace kiln::discord {
namespace {

Error invalid_base(std::string message) {
    return Error(kErrInvalid, "discord", "Rest.api_base", std::move(message));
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
    if (url.scheme == "http" && !is_loopback_host(url.host)) {
        error = invalid_base("The Discord API base may use http only on a loopback address");
        return {};
    }
    if (!url.query.empty() || text.find('?') != std::string_view::npos) {
        error = invalid_base("The Discord API base must not have a query");
        return {};
    }
    return std::string(text);
}

std::string api_base(Error& error) {
    const std::optional<std::string> value = platform::get_env("KILN_DISCORD_API");
    if (!value || value->empty())
        return std::string(kDefaultApiBase);
    Error problem;
    std::string base = check_api_base(*value, problem);
    if (problem) {
        error = invalid_base("Invalid KILN_DISCORD_API: " + problem.message);
        return {};
    }
    return base;
}

bool rate_limits_left_to_proxy() {
    const std::optional<std::string> value = platform::get_env("KILN_DISCORD_RATE_LIMIT");
    if (!value || value->empty() || *value == "on")
        return false;
    if (*value != "off") {
        logger().warn("discord", "KILN_DISCORD_RATE_LIMIT must be off or on; rate limits stay on");
        return false;
    }
    const std::optional<std::string> base = platform::get_env("KILN_DISCORD_API");
    if (!base || base->empty()) {
        logger().warn("discord",
                      "KILN_DISCORD_RATE_LIMIT=off has no effect without KILN_DISCORD_API (the "
                      "REST proxy's URL); rate limits stay on against Discord");
        return false;
    }
    return true;
}

}  // namespace kiln::discord
