#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "setup/update_info.hpp"

namespace kiln::discordvoice {

class DownloadMeter;

// One extra tool that the runtime can use but does not ship.
struct ExtraTool {
    const char* id;              // "yt-dlp"; also its key under the manifest's "components"
    const char* display_name;    // "yt-dlp"
    const char* primary_file;    // the program installed into the tools folder
    const char* secondary_file;  // a second program from the same archive, or null
    bool refresh_on_update;      // downloaded again by an update even when present
    bool downloadable;           // false: installed with the system's packages instead
    const char* how_to_install;  // what a user runs to install it by hand
};

// The extra tools in installation order: FFmpeg (the system's package), then yt-dlp (the
// single-file build pinned by the release manifest).
std::span<const ExtraTool> extra_tools();

// Called as entries progress: (entry index from 1, entry count, id, bytes done, bytes total);
// done and total are -1 for an entry that was already installed.
using ExtraProgress = std::function<void(int index, int count, const std::string& id,
                                         std::int64_t done, std::int64_t total)>;

struct ExtraInstallOptions {
    bool refresh = false;  // download refresh-on-update entries again even when present
    ExtraProgress on_progress;
    // The release manifest to take pinned downloads from; fetched when needed if null.
    const setup::UpdateInfo* release = nullptr;
};

// Installs every extra tool that is missing (and, with refresh, downloads yt-dlp again). A tool
// that must be installed by hand does not stop the next one, but its failure is returned.
Error install_extras(const ExtraInstallOptions& options);

// Installs one entry into `tools_folder`; `release` is fetched on first need.
Error install_one(const ExtraTool& tool, const std::string& tools_folder, bool refresh, int index,
                  int count, const ExtraInstallOptions& options,
                  std::optional<setup::UpdateInfo>& release);

struct ExtraStatus {
    std::string id;
    std::string display_name;
    bool installed = false;
    std::string path;
    std::string how_to_install;
};

// Whether each extra tool can be found, in installation order.
std::vector<ExtraStatus> extras_status();

// The folder the extra tools are installed into: the install folder's "tools", or "tools" next
// to the running program when no install folder is known.
std::string extra_tools_folder();

}  // namespace kiln::discordvoice
