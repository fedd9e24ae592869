#pragma once

#include <string>

#include "runtime/error.hpp"
#include "setup/update_info.hpp"
#include "setup/verified_download.hpp"

namespace kiln::setup {

// Downloads the release program of `info` (download_url, sha256, size) to `target` as an
// executable file, verified as download_verified() describes. Errors have module "update" and
// function "update".
Error download_release(const UpdateInfo& info, const std::string& target,
                       const DownloadProgress& progress);

}  // namespace kiln::setup
