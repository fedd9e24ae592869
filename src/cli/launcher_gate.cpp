// The launcher gate and the finish-install command: the two places where the dispatcher depends
// on the installation.
#include <cstdio>

#include "cli/cli.hpp"
#include "platform/paths.hpp"
#include "setup/install_layout.hpp"
#include "setup/install_manifest.hpp"
#include "setup/installer.hpp"
#include "setup/release_site.hpp"
#include "setup/version.hpp"
#include "voice/extra_tools.hpp"

namespace kiln {

bool Cli::launcher_is_current() {
    if (!setup::is_installed()) {
        return true;
    }
    const std::string recorded = setup::installed_launcher_version();
    if (recorded.empty() || !setup::is_valid_version(recorded) ||
        !setup::is_valid_version(setup::kMinimumLauncherVersion)) {
        return false;
    }
    return setup::compare_versions(setup::parse_version(recorded),
                                   setup::parse_version(setup::kMinimumLauncherVersion)) >= 0;
}

std::string Cli::legacy_setup_notice() {
    return std::string(
               "This install still uses the old command-line setup.\n"
               "\n"
               "Ravelin now requires launcher ") +
           setup::kMinimumLauncherVersion +
           ". The command was not run.\n"
           "\n"
           "Update without opening a browser:\n"
           "  rvl update\n"
           "\n"
           "`rvl update` records the new launcher in the install and updates Ravelin in place.\n";
}

// Installs the running program (on this platform the downloaded release, started by `rvl
// update` and waited for) and then the extra tools. The process that started it waits for it,
// and a running program file can be replaced by rename, so there is nothing to wait for first.
int Cli::cmd_finish_install() {
    if (Error error = setup::install_from(platform::executable_path())) {
        return report_error(error);
    }
    const std::string line = std::string("Updated to Ravelin ") + setup::kReleaseVersion + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    discordvoice::ExtraInstallOptions options;
    options.refresh = true;
    if (Error error = discordvoice::install_extras(options)) {
        return report_error(error);
    }
    return 0;
}

}  // namespace kiln
