#include "discord/gateway/gateway_url.hpp"

#include <optional>

#include "core/url.hpp"
#include "net/loopback_host.hpp"
#include "platform/paths.hpp"
#include "runtime/log.hpp"

namespace kiln::discord {
namespace {

constexpr std::string_view kDefaultGateway = "wss://gateway.discord.gg";
constexpr std::string_view kGatewayQuery = "/?v=10&encoding=json";
constexpr std::string_view kZlibStream = "zlib-stream";

bool is_set(const std::optional<std::string>& value) {
    return value && !value->empty();
}

// Whether the query of `url` has a parameter `name`.
bool has_query_parameter(std::string_view url, std::string_view name) {
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos) {
        return false;
    }
    std::string_view rest = url.substr(query + 1);
    rest = rest.substr(0, rest.find('#'));
    while (!rest.empty()) {
        const std::size_t end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        if (pair.substr(0, pair.find('=')) == name) {
            return true;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return false;
}

}  // namespace

std::string gateway_url(Error& error) {
    const std::optional<std::string> configured = platform::get_env("KILN_DISCORD_GATEWAY");
    if (!configured || configured->empty()) {
        return with_gateway_query(kDefaultGateway);
    }
    if (!is_allowed_gateway_url(*configured)) {
        error = Error(kErrInvalid, "discord", "Client.login",
                      "Invalid KILN_DISCORD_GATEWAY: the gateway URL must be a wss:// URL, or a "
                      "ws:// URL on a loopback address");
        return {};
    }
    return with_gateway_query(*configured);
}

std::string with_gateway_query(std::string_view url) {
    if (url.find('?') != std::string_view::npos) {
        return std::string(url);
    }
    while (!url.empty() && url.back() == '/') {
        url.remove_suffix(1);
    }
    std::string out(url);
    out += kGatewayQuery;
    return out;
}

bool is_allowed_gateway_url(std::string_view text) {
    Error error;
    const Url url = Url::parse(text, error);
    if (error || url.host.empty()) {
        return false;
    }
    if (url.scheme == "wss") {
        return true;
    }
    return url.scheme == "ws" && is_loopback_host(url.host);
}

std::string with_zlib_stream_query(std::string url) {
    if (has_query_parameter(url, "compress")) {
        return url;
    }
    const std::size_t fragment = url.find('#');
    std::string tail = fragment == std::string::npos ? std::string() : url.substr(fragment);
    url.resize(std::min(fragment, url.size()));
    url += url.find('?') == std::string::npos ? '?' : '&';
    if (url.ends_with("?&")) {
        url.pop_back();
    }
    url += "compress=";
    url += kZlibStream;
    return url + tail;
}

GatewayEnvironment gateway_environment(bool warn) {
    GatewayEnvironment environment;
    const std::optional<std::string> compress = platform::get_env("KILN_DISCORD_COMPRESS");
    if (is_set(compress)) {
        if (*compress == kZlibStream) {
            environment.zlib_stream = true;
        } else if (*compress != "off" && warn) {
            logger().warn("discord", "KILN_DISCORD_COMPRESS=" + *compress +
                                         " is not known (only zlib-stream is); the gateway "
                                         "stays uncompressed");
        }
    }
    const std::optional<std::string> proxy = platform::get_env("KILN_DISCORD_GATEWAY_PROXY");
    if (is_set(proxy) && *proxy != "0") {
        if (*proxy != "1") {
            if (warn) {
                logger().warn("discord", "KILN_DISCORD_GATEWAY_PROXY must be 1 or 0; ignored");
            }
        } else if (!is_set(platform::get_env("KILN_DISCORD_GATEWAY"))) {
            if (warn) {
                logger().warn("discord",
                              "KILN_DISCORD_GATEWAY_PROXY=1 has no effect without "
                              "KILN_DISCORD_GATEWAY (the proxy's URL); connecting to Discord "
                              "as usual");
            }
        } else {
            environment.behind_proxy = true;
        }
    }
    return environment;
}

}  // namespace kiln::discord
