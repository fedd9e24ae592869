#include "voice/voice_gateway_url.hpp"

namespace kiln::discordvoice {
namespace {

// Strips the prefix in place and reports whether it was there, so a caller can try a second prefix
// only when the first was absent.
bool remove_prefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

bool remove_suffix(std::string_view& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) {
        return false;
    }
    text.remove_suffix(suffix.size());
    return true;
}

}  // namespace

std::string voice_gateway_url(std::string_view endpoint) {
    if (!remove_prefix(endpoint, "wss://")) {
        remove_prefix(endpoint, "ws://");
    }
    if (!remove_suffix(endpoint, ":80")) {
        remove_suffix(endpoint, ":443");
    }
    std::string url = "wss://";
    url += endpoint;
    if (endpoint.find('?') == std::string_view::npos) {
        url += endpoint.find('/') == std::string_view::npos ? "/?v=8" : "?v=8";
    }
    return url;
}

}  // namespace kiln::discordvoice
