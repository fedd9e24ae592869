// The release manifest read into an UpdateInfo: every member with a fallback, URLs resolved
// against the update API's origin.
#include "setup/update_info.hpp"

#include "setup/release_site.hpp"

namespace kiln::setup {

namespace {

// A member that is not a string gives an empty string. The fallbacks below treat that the same as
// a member that is absent.
std::string string_of(const Json& object, std::string_view name) {
    const Json& value = object.get(name);
    return value.is_string() ? value.as_string() : std::string();
}

// The first of two members that is a non-empty string.
std::string first_string(const Json& object, std::string_view first, std::string_view second) {
    std::string value = string_of(object, first);
    return value.empty() ? string_of(object, second) : value;
}

// A member that is not a number gives 0, which VerifiedDownload reads as "size unchecked".
std::int64_t integer_of(const Json& object, std::string_view name) {
    const Json& value = object.get(name);
    return value.is_number() ? value.as_int() : 0;
}

}  // namespace

std::string resolve_url(std::string_view value, std::string_view api_url) {
    if (value.empty() || value.find("://") != std::string_view::npos) {
        return std::string(value);
    }
    const auto scheme_end = api_url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::string(value);
    }
    // The search starts past "://" so that the scheme's own slashes are not taken as the start of
    // the path. When the URL has no path, this gives npos and substr keeps the whole URL.
    const auto path_start = api_url.find('/', scheme_end + 3);
    const std::string_view origin = api_url.substr(0, path_start);
    return std::string(origin) + (value.front() == '/' ? "" : "/") + std::string(value);
}

UpdateInfo update_info_from_json(const Json& manifest, std::string_view api_url) {
    UpdateInfo info;
    info.latest = first_string(manifest, "latest", "version");
    info.stable = string_of(manifest, "stable");
    // When only "latest" is given, stable equals latest.
    if (info.stable.empty()) {
        info.stable = info.latest;
    }
    // channel and minimum_installer keep their struct defaults ("stable", "1.1.0") unless the
    // manifest gives a non-empty string.
    if (std::string channel = string_of(manifest, "channel"); !channel.empty()) {
        info.channel = channel;
    }
    info.download_url = resolve_url(first_string(manifest, "download_url", "download"), api_url);
    info.release_notes_url =
        resolve_url(first_string(manifest, "release_notes_url", "release_notes"), api_url);
    info.docs_url = resolve_url(string_of(manifest, "docs"), api_url);
    // The fallback kDocsUrl is already absolute, so it is assigned after resolution and not passed
    // through it.
    if (info.docs_url.empty()) {
        info.docs_url = kDocsUrl;
    }
    info.sha256 = string_of(manifest, "sha256");
    info.size = integer_of(manifest, "size");
    info.signature = string_of(manifest, "signature");
    info.min_runtime = first_string(manifest, "minimum_runtime", "min_runtime");
    const Json& components = manifest.get("components");
    // The installer URL is looked up in three places: the top-level member, then
    // components.installer_url, then a fixed site path. Whichever is used is then resolved against
    // the API origin.
    std::string installer_url = string_of(manifest, "installer_url");
    if (installer_url.empty()) {
        installer_url = string_of(components, "installer_url");
    }
    if (installer_url.empty()) {
        installer_url = "/releases/latest/Ravelin-Setup.exe";
    }
    info.installer_url = resolve_url(installer_url, api_url);
    info.installer_sha256 = string_of(manifest, "installer_sha256");
    info.installer_size = integer_of(manifest, "installer_size");
    // The order here is the reverse of installer_url's: components.installer is preferred to the
    // top-level member.
    info.installer_version = string_of(components, "installer");
    if (info.installer_version.empty()) {
        info.installer_version = string_of(manifest, "installer");
    }
    if (std::string minimum = string_of(manifest, "minimum_installer"); !minimum.empty()) {
        info.minimum_installer = minimum;
    }
    // raw and api_url are kept so that find_component can read the per-platform entries later and
    // resolve their URLs the same way.
    info.raw = manifest;
    info.api_url = std::string(api_url);
    return info;
}

std::optional<ReleaseComponent> find_component(const UpdateInfo& info, std::string_view id,
                                               std::string_view platform) {
    // An entry counts only when its url resolves to a non-empty string. For example, components /
    // "rvl" / "linux-x86_64" with url "/dl/rvl" gives the API origin + "/dl/rvl". The other
    // members default to empty, 0 or false.
    const Json& entry = info.raw.get("components").get(id).get(platform);
    ReleaseComponent component;
    component.url = resolve_url(string_of(entry, "url"), info.api_url);
    if (component.url.empty()) {
        return std::nullopt;
    }
    component.version = string_of(entry, "version");
    component.sha256 = string_of(entry, "sha256");
    component.size = integer_of(entry, "size");
    component.archive = entry.get_bool("archive", false);
    return component;
}

}  // namespace kiln::setup
