#include "discord/gateway/gateway_url.hpp"

#include <optional>

#include "core/url.hpp"
#include "net/loopback_host.hpp"
#include "platform/paths.hpp"

namespace kiln::discord {
namespace {

constexpr std::string_view kDefaultGateway = "wss://gateway.discord.gg";
constexpr std::string_view kGatewayQuery = "/?v=10&encoding=json";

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

}  // namespace kiln::discord
