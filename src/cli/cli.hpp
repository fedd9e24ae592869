#pragma once

#include <string>

#include "runtime/error.hpp"
#include "setup/release_site.hpp"

namespace kiln {

class Runtime;

// The command dispatcher: recognises the command word and runs the command. Every command
// returns the process exit code.
class Cli {
  public:
    static constexpr const char* kCliVersion = setup::kLauncherVersion;
    static constexpr const char* kInstallerVersion = setup::kLauncherVersion;

    explicit Cli(Runtime* runtime) : runtime_(runtime) {}

    int run(int argc, char** argv);
    int report_error(const Error& error);
    bool pause_on_exit() const { return pause_on_exit_; }

    int cmd_run(const std::string& script);
    int cmd_init(const std::string& file);
    int cmd_doctor();
    int cmd_audit(const std::string& target);
    int cmd_check_update();
    int cmd_update();
    int run_self_tests();
    int cmd_finish_install();

    // False while an installation records a launcher older than this build requires (or one
    // that is not a version number); true when nothing is installed.
    static bool launcher_is_current();

    static std::string usage_text();
    static std::string version_banner();
    // Printed instead of running a command while the launcher is outdated.
    static std::string legacy_setup_notice();

  private:
    Runtime* runtime_;
    bool pause_on_exit_ = false;
};

}  // namespace kiln
