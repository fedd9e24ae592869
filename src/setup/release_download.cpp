/*
 * Turns a release manifest's download fields into a VerifiedDownload for the release program and
 * hands it to download_verified(). A manifest without a download URL is refused before anything is
 * created.
 */
#include "setup/release_download.hpp"

namespace kiln::setup {

Error download_release(const UpdateInfo& info, const std::string& target,
                       const DownloadProgress& progress) {
    if (info.download_url.empty()) {
        return Error(kErrInvalid, "update", "update", "Release manifest has no download_url");
    }
    VerifiedDownload download;
    download.url = info.download_url;
    download.sha256 = info.sha256;
    download.size = info.size;
    // 180000 ms is three minutes. Mode 0755 leaves the saved program executable by everyone and
    // writable only by its owner.
    download.timeout_ms = 180000;
    download.file_mode = 0755;
    download.module = "update";
    download.function = "update";
    return download_verified(download, target, progress);
}

}  // namespace kiln::setup
