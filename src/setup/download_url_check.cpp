#include "setup/download_url_check.hpp"

#include "core/ascii.hpp"
#include "core/url.hpp"
#include "net/loopback_host.hpp"
#include "net/url_redaction.hpp"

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

std::function<Error(const std::string& next_url)> download_redirect_rule(std::string refusal,
                                                                         std::string module,
                                                                         std::string function) {
    return [refusal = std::move(refusal), module = std::move(module),
            function = std::move(function)](const std::string& next_url) -> Error {
        if (!check_download_url(next_url, refusal)) {
            return {};
        }
        return Error(kErrInvalid, module, function,
                     refusal + " (redirected to " + redact_url(next_url) + ")");
    };
}

}  // namespace kiln::setup
