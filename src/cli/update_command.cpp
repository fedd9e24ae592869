// `rvl update`: the launcher record, the runtime and the extra tools.
//
// On this platform the runtime is its own launcher: an outdated launcher record is brought up
// to this build's in the install manifest, and a newer runtime is downloaded, verified
// and run with --finish-install so that the new program installs itself together with its own
// library.
#include <cstdio>

#include "cli/cli.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/program_run.hpp"
#include "setup/install_layout.hpp"
#include "setup/install_manifest.hpp"
#include "setup/release_download.hpp"
#include "setup/release_site.hpp"
#include "setup/update_info.hpp"
#include "setup/version.hpp"
#include "voice/download_meter.hpp"
#include "voice/extra_tools.hpp"

namespace kiln {

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

bool launcher_is_older_than_this_build(const std::string& launcher) {
    return setup::is_valid_version(launcher) &&
           setup::compare_versions(setup::parse_version(launcher),
                                   setup::parse_version(setup::kLauncherVersion)) < 0;
}

}  // namespace

int Cli::cmd_update() {
    setup::UpdateInfo info;
    if (Error error = setup::fetch_update_info(info)) {
        return report_error(error);
    }
    std::string current = setup::installed_release_version();
    if (current.empty()) {
        current = setup::kReleaseVersion;
    }
    const std::string launcher = setup::installed_launcher_version();
    if (!launcher_is_current() || launcher_is_older_than_this_build(launcher)) {
        print("Updating launcher " + (launcher.empty() ? std::string("1.0.0") : launcher) + " -> " +
              setup::kLauncherVersion + "\n");
        if (Error error = setup::record_launcher_version()) {
            return report_error(error);
        }
    }

    const setup::Version latest = setup::parse_version(info.latest);
    if (setup::compare_versions(setup::parse_version(current), latest) >= 0) {
        print("Already up to date (" + current + ").\n");
        discordvoice::ExtraInstallOptions options;
        options.release = &info;
        if (Error error = discordvoice::install_extras(options)) {
            return report_error(error);
        }
        return 0;
    }

    print("Updating " + current + " -> " + info.latest + "\n");
    std::string root;
    if (Error error = setup::find_install_root(root)) {
        return report_error(error);
    }
    // The file name takes the version as parsed, so the manifest's text cannot steer the path.
    const std::string file =
        platform::join_path(setup::cache_dir(), "ravelin-" + setup::to_string(latest) + ".bin");
    discordvoice::DownloadMeter meter;
    if (Error error = setup::download_release(
            info, file,
            [&](std::int64_t done, std::int64_t total) { meter.update(done, total); })) {
        meter.finish("Download failed.");
        return report_error(error);
    }
    meter.finish("Downloaded.");

    const int result = platform::run_attached(file, file, {"--finish-install"});
    if (result < 0) {
        return report_error(Error(kErrIo, "ravelin", "update",
                                  "Downloaded the update but could not start the installer. "
                                  "Run:\n  \"" +
                                      file + "\" --finish-install"));
    }
    return result;
}

}  // namespace kiln
