// Release manifest reader: the first line is the update API URL, the rest the manifest. Any input
// gives an UpdateInfo; resolved URLs keep the API's origin or are absolute; the version readers
// and the download URL check accept anything without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "setup/download_url_check.hpp"
#include "setup/update_info.hpp"
#include "setup/version.hpp"

namespace {

void check_url(const std::string& url) {
    (void)kiln::setup::check_download_url(url, "refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    const std::string_view api = newline == std::string_view::npos ? "" : text.substr(0, newline);
    const std::string_view body =
        newline == std::string_view::npos ? text : text.substr(newline + 1);

    kiln::Error error;
    const kiln::Json manifest = kiln::Json::parse(body, error);
    if (error) {
        return 0;
    }
    const kiln::setup::UpdateInfo info = kiln::setup::update_info_from_json(manifest, api);
    if (!info.download_url.empty() && info.download_url.find("://") == std::string::npos &&
        api.find("://") != std::string_view::npos) {
        std::abort();  // a relative URL must have been given the API's origin
    }
    const kiln::setup::Version latest = kiln::setup::parse_version(info.latest);
    (void)kiln::setup::is_valid_version(info.latest);
    if (kiln::setup::compare_versions(latest, latest) != 0) {
        std::abort();
    }
    (void)kiln::setup::to_string(latest);
    check_url(info.download_url);
    check_url(info.installer_url);
    if (auto component = kiln::setup::find_component(info, "yt-dlp", "linux-x86_64")) {
        check_url(component->url);
        (void)kiln::setup::parse_version(component->version);
    }
    return 0;
}
