#include "setup/download_url_check.hpp"

#include "core/ascii.hpp"
#include "core/url.hpp"
#include "net/loopback_host.hpp"

namespace kiln::setup {

Error check_download_url(std::string_view url, const std::string& refusal) {
    const Error refused(kErrInvalid, "", "", refusal);
    const std::string lower = ascii_lowercase(url.substr(0, 8));
    if (!lower.starts_with("https://") && !lower.starts_with("http://")) {
        return refused;
    }
    Error error;
    const Url parsed = Url::parse(url, error);
    if (error) {
        return error;
    }
    if (parsed.scheme == "https" || (parsed.scheme == "http" && is_loopback_host(parsed.host))) {
        return {};
    }
    return refused;
}

}  // namespace kiln::setup
