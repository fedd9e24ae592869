// Fetching the release manifest from the update API.
#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "setup/download_url_check.hpp"
#include "setup/release_site.hpp"
#include "setup/update_info.hpp"
#include "setup/version.hpp"

namespace kiln::setup {

namespace {

// Every error leaving this file carries these labels, including errors from the URL check, the
// HTTP client and the JSON parser, which relabelled() rewrites.
constexpr const char* kModule = "update";
constexpr const char* kFunction = "check-update";

Error relabelled(Error error) {
    error.module = kModule;
    error.function = kFunction;
    return error;
}

}  // namespace

std::string update_api_url() {
    return platform::get_env("RAVELIN_UPDATE_API").value_or(kDefaultUpdateApi);
}

Error fetch_update_info(UpdateInfo& info) {
    const std::string api_url = update_api_url();
    // The configured URL is checked before connecting, so an override from the environment is held
    // to the same scheme rule. redirect_check applies that rule to redirects as well.
    if (Error error = check_download_url(api_url, "The update API must use HTTPS")) {
        return relabelled(std::move(error));
    }
    HttpRequest request;
    request.url = api_url;
    request.headers["Accept"] = "application/json";
    request.redirect_check =
        download_redirect_rule("The update API must use HTTPS", kModule, kFunction);
    Error error;
    const HttpResponse response = HttpClient::execute(request, error);
    if (error) {
        return relabelled(std::move(error));
    }
    // Only 200 is accepted. Any other status, another 2xx included, is reported with its number.
    if (response.status != 200) {
        return Error(kErrHttp, kModule, kFunction,
                     "Update API returned HTTP " + std::to_string(response.status));
    }
    const Json manifest = Json::parse(response.body, error);
    if (error) {
        return relabelled(std::move(error));
    }
    // update_info_from_json itself never fails. A manifest without "latest" or "version" leaves
    // latest empty, and the check below turns that into an error. info has already been
    // overwritten when that check fails.
    info = update_info_from_json(manifest, api_url);
    if (info.latest.empty() || !is_valid_version(info.latest)) {
        return Error(kErrInvalid, kModule, kFunction,
                     "Update API did not include a valid latest version");
    }
    return {};
}

}  // namespace kiln::setup
