#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "runtime/error.hpp"

namespace kiln::setup {

// The release manifest served by the update API.
struct UpdateInfo {
    std::string latest;
    std::string stable;
    std::string channel = "stable";
    std::string download_url;  // resolved against the API's origin
    std::string release_notes_url;
    std::string docs_url;
    std::string sha256;
    std::int64_t size = 0;
    std::string signature;
    std::string min_runtime;
    std::string installer_url;
    std::string installer_sha256;
    std::int64_t installer_size = 0;
    std::string installer_version;
    std::string minimum_installer = "1.1.0";
    Json raw;
    std::string api_url;  // where the manifest came from; relative URLs resolve against it
};

// A separately pinned download of the release manifest: "components" / id / platform.
struct ReleaseComponent {
    std::string url;  // resolved like download_url
    std::string version;
    std::string sha256;
    std::int64_t size = 0;
    bool archive = false;  // an archive holding the program, not the program itself
};

// $RAVELIN_UPDATE_API when set, else the project site's update API.
std::string update_api_url();

// `value` made absolute against the origin of `api_url`: empty stays empty, a value holding
// "://" is kept, "/x" and "x" are put after the origin.
std::string resolve_url(std::string_view value, std::string_view api_url);

// Fills an UpdateInfo from a manifest (strings from string members, integers from numbers).
UpdateInfo update_info_from_json(const Json& manifest, std::string_view api_url);

// The component `id` for `platform` ("linux-x86_64"), when the manifest has one with a url.
std::optional<ReleaseComponent> find_component(const UpdateInfo& info, std::string_view id,
                                               std::string_view platform);

// Fetches and reads the release manifest (module "update", function "check-update"). The API
// must use https unless its host is a loopback address.
Error fetch_update_info(UpdateInfo& info);

}  // namespace kiln::setup
