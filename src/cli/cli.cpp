#include "cli/cli.hpp"

#include <cstdio>
#include <string_view>

#include "platform/console.hpp"
#include "runtime/runtime.hpp"

namespace kiln {

namespace {

// Commands that run even while the installation records an outdated launcher.
bool passes_launcher_gate(std::string_view word) {
    for (const char* allowed : {"help", "-h", "--help", "version", "-v", "--version",
                                "check-update", "check_update", "update", "--finish-install"}) {
        if (word == allowed) {
            return true;
        }
    }
    return false;
}

bool is_lua_script_name(std::string_view word) {
    return word.size() > 4 && word.substr(word.size() - 4) == ".lua";
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string Cli::usage_text() {
    return std::string(
               "Ravelin Runtime\n"
               "\n"
               "Usage:\n"
               "  rvl run <file>       Start a bot\n"
               "  rvl init [bot.lua]   Create a starter bot\n"
               "  rvl version\n"
               "  rvl check-update\n"
               "  rvl update           Update launcher, runtime, and extras\n"
               "  rvl doctor\n"
               "  rvl audit discordjs\n"
               "  rvl help\n"
               "\n"
               "Aliases: rvl  |  ravelin\n"
               "\n"
               "Manage install, reinstall, and uninstall with Ravelin-Setup.exe\n"
               "Launcher 1.1.0 is required. Update with: rvl update\n"
               "Docs: ") +
           setup::kDocsUrl + "\n";
}

std::string Cli::version_banner() {
    return std::string("Ravelin Runtime\n") + "Version " + Runtime::kVersion + "\n" + "CLI       " +
           kCliVersion + "\n" + "Installer " + kInstallerVersion + "\n" + "Module    " +
           Runtime::kModuleVersion + "\n" + "Commands rvl, ravelin\n";
}

int Cli::report_error(const Error& error) {
    std::string text = error.format() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 1;
}

int Cli::run(int argc, char** argv) {
    if (argc < 2) {
        pause_on_exit_ = platform::console_is_private();
        if (!launcher_is_current()) {
            print(legacy_setup_notice());
        }
        print(usage_text());
        return 0;
    }
    const std::string word = argv[1];
    const std::string argument = argc > 2 ? argv[2] : "";

    if (!passes_launcher_gate(word) && !launcher_is_current()) {
        const std::string notice = legacy_setup_notice();
        std::fwrite(notice.data(), 1, notice.size(), stderr);
        std::fflush(stderr);
        return 1;
    }

    if (word == "help" || word == "-h" || word == "--help") {
        print(usage_text());
        return 0;
    }
    if (word == "version" || word == "-v" || word == "--version") {
        print(version_banner());
        return 0;
    }
    if (word == "init")
        return cmd_init(argument);
    if (word == "doctor")
        return cmd_doctor();
    if (word == "test")
        return run_self_tests();
    if (word == "check-update" || word == "check_update")
        return cmd_check_update();
    if (word == "update")
        return cmd_update();
    if (word == "--finish-install")
        return cmd_finish_install();
    if (word == "audit")
        return cmd_audit(argc > 2 ? argument : "discordjs");
    if (word == "run")
        return cmd_run(argument);
    if (is_lua_script_name(word))
        return cmd_run(word);

    return report_error(
        Error(kErrInvalid, "ravelin", "main", "Bilinmeyen komut: " + word + "\n\n" + usage_text()));
}

}  // namespace kiln
