#pragma once

#include <string>

#include "runtime/error.hpp"

namespace kiln {

class Runtime;

// The command dispatcher: recognises the command word and runs the command. Every command
// returns the process exit code.
class Cli {
  public:
    static constexpr const char* kCliVersion = "1.1.0";
    static constexpr const char* kInstallerVersion = "1.1.0";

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

    static std::string usage_text();
    static std::string version_banner();

  private:
    int not_available(const std::string& command);

    Runtime* runtime_;
    bool pause_on_exit_ = false;
};

}  // namespace kiln
