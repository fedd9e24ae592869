#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "runtime/error.hpp"

namespace kiln::setup {

// Called while a download arrives: (bytes received, bytes expected or -1).
using DownloadProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// One download that must match what a release manifest pins.
struct VerifiedDownload {
    std::string url;
    std::string sha256;         // required; hex in either letter case
    std::int64_t size = 0;      // exact size in bytes; 0 leaves the size unchecked
    std::int64_t min_size = 0;  // smaller bodies are refused as "too small"
    std::map<std::string, std::string> headers;
    std::int32_t timeout_ms = 180000;
    int file_mode = 0644;
    // Labels of the errors; transport failures keep their own unless `relabel_transport`.
    std::string module;
    std::string function;
    bool relabel_transport = true;
    bool url_in_status_error = false;  // "Download failed with HTTP N from <url>"
};

// Downloads `download.url` to `target`. The URL must use https (plain http only on a loopback
// host) and a SHA-256 must be given; both are checked before connecting. The body streams to
// target + ".tmp" with bounded memory and is checked (status 200, size, SHA-256) before the file
// is flushed, given its mode and renamed over `target`. A rejected or failed download leaves
// nothing behind and an earlier `target` untouched.
Error download_verified(const VerifiedDownload& download, const std::string& target,
                        const DownloadProgress& progress);

}  // namespace kiln::setup
