// The extra tools installer: FFmpeg comes from the system's packages; yt-dlp is downloaded as
// the single-file build that the release manifest pins by URL, SHA-256 and size.
#include "voice/extra_tools.hpp"

#include <cstdio>
#include <mutex>

#include "platform/files.hpp"
#include "platform/os_name.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "runtime/log.hpp"
#include "setup/install_layout.hpp"
#include "setup/release_site.hpp"
#include "setup/verified_download.hpp"
#include "voice/archive_install.hpp"
#include "voice/download_meter.hpp"
#include "voice/voice_tools.hpp"

namespace kiln::discordvoice {

namespace {

constexpr ExtraTool kExtraTools[] = {
    {"ffmpeg", "FFmpeg", "ffmpeg", "ffprobe", false, false, "sudo apt install ffmpeg"},
    {"yt-dlp", "yt-dlp", "yt-dlp", nullptr, true, true, "rvl update"},
};

constexpr int kDownloadTimeoutMs = 600000;
constexpr std::int64_t kMinimumDownload = 1024;

void print(std::FILE* stream, const std::string& text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

Error setup_error(std::int32_t code, std::string message) {
    return Error(code, "setup", "installExtras", std::move(message));
}

// The download of `tool` that the release manifest pins for this platform; an error when the
// manifest has none that can be verified.
Error pinned_download(const ExtraTool& tool, const setup::UpdateInfo& release,
                      setup::ReleaseComponent& out) {
    const std::string platform_key = platform::release_platform();
    auto component = setup::find_component(release, tool.id, platform_key);
    if (!component || component->sha256.empty() || component->size <= 0) {
        return setup_error(kErrInvalid, std::string("Release manifest has no verified ") +
                                            tool.display_name + " download for " + platform_key);
    }
    out = *component;
    return {};
}

Error download_pinned(const setup::ReleaseComponent& component, const std::string& target,
                      int file_mode, DownloadMeter& meter,
                      const std::function<void(std::int64_t, std::int64_t)>& progress) {
    setup::VerifiedDownload download;
    download.url = component.url;
    download.sha256 = component.sha256;
    download.size = component.size;
    download.min_size = kMinimumDownload;
    download.headers["User-Agent"] = std::string("Ravelin-Setup/") + setup::kReleaseVersion;
    download.headers["Accept"] = "*/*";
    download.timeout_ms = kDownloadTimeoutMs;
    download.file_mode = file_mode;
    download.module = "setup";
    download.function = "installExtras";
    download.relabel_transport = false;
    download.url_in_status_error = true;
    return setup::download_verified(download, target, [&](std::int64_t done, std::int64_t total) {
        meter.update(done, total);
        if (progress) {
            progress(done, total);
        }
    });
}

// Downloads and installs one entry from the release manifest.
Error fetch_entry(const ExtraTool& tool, const std::string& tools_folder,
                  const setup::ReleaseComponent& component, DownloadMeter& meter,
                  const std::function<void(std::int64_t, std::int64_t)>& progress) {
    const std::string target = platform::join_path(tools_folder, tool.primary_file);
    if (!component.archive) {
        return download_pinned(component, target, 0755, meter, progress);
    }
    const std::string cache = setup::cache_dir();
    const std::string work = platform::join_path(
        platform::join_path(cache.empty() ? tools_folder : cache, "extras"), tool.id);
    if (!platform::create_directories(work)) {
        return setup_error(kErrIo, "Could not create " + work);
    }
    const std::string archive = platform::join_path(work, std::string(tool.id) + ".archive");
    if (Error error = download_pinned(component, archive, 0644, meter, progress)) {
        return error;
    }
    return install_from_archive(tool, archive, work, tools_folder, meter);
}

}  // namespace

std::span<const ExtraTool> extra_tools() {
    return kExtraTools;
}

std::string extra_tools_folder() {
    const std::string folder = setup::tools_dir();
    if (!folder.empty()) {
        return folder;
    }
    return platform::join_path(platform::parent_path(platform::executable_path()), "tools");
}

Error install_one(const ExtraTool& tool, const std::string& tools_folder, bool refresh, int index,
                  int count, const ExtraInstallOptions& options,
                  std::optional<setup::UpdateInfo>& release) {
    DownloadMeter meter;
    print(stdout, "  [" + std::to_string(index) + "/" + std::to_string(count) + "] " +
                      tool.display_name + "\n");
    const std::string target = platform::join_path(tools_folder, tool.primary_file);
    const bool present = platform::path_exists(target) || !find_tool(tool.primary_file).empty();
    const bool force = refresh && tool.refresh_on_update;
    if (present && !force) {
        meter.finish("Already installed.");
        if (options.on_progress) {
            options.on_progress(index, count, tool.id, -1, -1);
        }
        return {};
    }
    if (!tool.downloadable) {
        meter.finish("No automatic download for this platform.");
        return Error(kErrRuntime, "setup", "installExtras",
                     std::string(tool.display_name) +
                         " must be installed manually on this platform: " + tool.how_to_install);
    }

    Error error;
    if (!release) {
        setup::UpdateInfo fetched;
        error = setup::fetch_update_info(fetched);
        if (!error) {
            release = std::move(fetched);
        }
    }
    setup::ReleaseComponent component;
    if (!error) {
        error = pinned_download(tool, *release, component);
    }
    if (!error) {
        print(stdout, "        " + component.url + "\n");
        error = fetch_entry(tool, tools_folder, component, meter,
                            [&](std::int64_t done, std::int64_t total) {
                                if (options.on_progress) {
                                    options.on_progress(index, count, tool.id, done, total);
                                }
                            });
    }
    if (error && present) {
        logger().warn("setup", std::string(tool.display_name) +
                                   " refresh failed; keeping the existing copy: " + error.message);
        meter.finish("Refresh failed; existing copy kept.");
        return {};
    }
    if (error) {
        meter.finish("Failed.");
        return error;
    }
    meter.finish("Installed.");
    return {};
}

Error install_extras(const ExtraInstallOptions& options) {
    std::lock_guard<std::mutex> hold(installer_lock());
    const std::string tools_folder = extra_tools_folder();
    platform::create_directories(tools_folder);
    print(stdout, "\nExtra components\n");

    std::optional<setup::UpdateInfo> release;
    if (options.release != nullptr) {
        release = *options.release;
    }
    const auto tools = extra_tools();
    const int count = static_cast<int>(tools.size());
    Error first_failure;
    for (int i = 0; i < count; ++i) {
        const ExtraTool& tool = tools[static_cast<std::size_t>(i)];
        Error error =
            install_one(tool, tools_folder, options.refresh, i + 1, count, options, release);
        if (!error) {
            continue;
        }
        print(stderr,
              std::string("        ") + tool.display_name + " failed: " + error.message + "\n");
        if (tool.downloadable) {
            print(stderr,
                  "        Runtime is installed. Run `rvl update` again to finish this "
                  "component.\n");
            return error;
        }
        print(stderr, std::string("        Runtime is installed. Install it with `") +
                          tool.how_to_install + "`, then run `rvl doctor` to check.\n");
        if (!first_failure) {
            first_failure = error;
        }
    }
    return first_failure;
}

std::vector<ExtraStatus> extras_status() {
    std::vector<ExtraStatus> statuses;
    for (const ExtraTool& tool : extra_tools()) {
        ExtraStatus status;
        status.id = tool.id;
        status.display_name = tool.display_name;
        status.path = find_tool(tool.primary_file);
        status.installed = !status.path.empty();
        status.how_to_install = tool.how_to_install;
        statuses.push_back(std::move(status));
    }
    return statuses;
}

}  // namespace kiln::discordvoice
