// The diagnostics commands: doctor, check-update and audit.
#include <cstdio>

#include "cli/cli.hpp"
#include "core/json.hpp"
#include "core/websocket_accept.hpp"
#include "net/socket.hpp"
#include "platform/os_name.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/program_run.hpp"
#include "runtime/runtime.hpp"
#include "setup/install_layout.hpp"
#include "setup/install_manifest.hpp"
#include "setup/release_site.hpp"
#include "setup/update_info.hpp"
#include "setup/version.hpp"
#include "voice/extra_tools.hpp"

namespace kiln {

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// "Label:" padded with spaces to 11 characters (at least one space), then the value.
std::string labelled(const std::string& label, const std::string& value) {
    std::string line = label + ":";
    line.append(line.size() < 11 ? 11 - line.size() : 1, ' ');
    return line + value + "\n";
}

std::string json_check() {
    Error error;
    Json::parse("{\"ok\":true}", error);
    return error ? error.message : "ok";
}

bool crypto_check() {
    return websocket_accept("dGhlIHNhbXBsZSBub25jZQ==") == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
}

// The audit script: in the source tree around the program first (a build folder sits inside
// it), then under the current folders.
std::string find_audit_script(const RuntimeConfig& config) {
    const std::string exe_parent = platform::parent_path(config.exe_dir);
    const std::string bases[] = {config.exe_dir, exe_parent, platform::parent_path(exe_parent),
                                 config.cwd, platform::current_directory()};
    for (const auto& base : bases) {
        if (base.empty()) {
            continue;
        }
        const std::string path = platform::join_path(base, "tools/audit_discordjs.ps1");
        if (platform::path_exists(path)) {
            return path;
        }
    }
    return {};
}

}  // namespace

int Cli::cmd_doctor() {
    const RuntimeConfig& config = runtime_->config();
    std::string out = "Ravelin doctor\n\n";
    out += labelled("Runtime", std::string("Ravelin ") + Runtime::kVersion);
    out += labelled("Commands", setup::is_installed() ? "rvl, ravelin (PATH)" : "not installed");
    out += labelled("OS", platform::os_name());
    out += labelled("Exe", config.exe_path);
    const std::string root = setup::install_root();
    out += labelled("Install", root.empty() ? "unknown (set HOME or XDG_DATA_HOME)" : root);
    out += labelled("Modules", config.module_dir);
    out += labelled("CWD", config.cwd);

    const Error network = Socket::initialize();
    out += labelled("Network", network ? network.message : "ok");
    const bool lua_ok = runtime_->lua_state() != nullptr;
    out += labelled("Lua", lua_ok ? "ok (embedded 5.4)" : "failed");
    const std::string json = json_check();
    out += labelled("JSON", json);
    const bool crypto_ok = crypto_check();
    out += labelled("Crypto", crypto_ok ? "ok" : "failed");

    bool tools_ok = true;
    for (const auto& tool : discordvoice::extras_status()) {
        tools_ok = tools_ok && tool.installed;
        out += labelled(tool.display_name,
                        tool.installed ? tool.path : "missing - run: " + tool.how_to_install);
    }
    print(out);
    return !network && lua_ok && json == "ok" && crypto_ok && tools_ok ? 0 : 1;
}

int Cli::cmd_check_update() {
    setup::UpdateInfo info;
    if (Error error = setup::fetch_update_info(info)) {
        return report_error(error);
    }
    std::string installed = setup::installed_release_version();
    if (installed.empty()) {
        installed = setup::kReleaseVersion;
    }
    std::string out = "Installed: " + installed + "\n" + "Latest:    " + info.latest + "\n";
    if (setup::compare_versions(setup::parse_version(installed),
                                setup::parse_version(info.latest)) < 0) {
        out += "\nRavelin " + info.latest + " is available.\n";
        out += "Run: rvl update\n";
        if (!info.docs_url.empty()) {
            out += "Docs: " + info.docs_url + "\n";
        }
    } else {
        out += "\nYou are on the latest version.\n";
    }
    if (!launcher_is_current()) {
        std::string launcher = setup::installed_launcher_version();
        out += "\nLauncher " + (launcher.empty() ? std::string("1.0.0") : launcher) + " is below " +
               setup::kMinimumLauncherVersion + ".\n";
        out += "Run: rvl update\n";
    }
    print(out);
    return 0;
}

int Cli::cmd_audit(const std::string& target) {
    if (!target.empty() && target != "discordjs") {
        return report_error(Error(kErrInvalid, "ravelin", "audit",
                                  "Unknown audit target. Use: rvl audit discordjs"));
    }
    const std::string script = find_audit_script(runtime_->config());
    if (script.empty()) {
        return report_error(
            Error(kErrIo, "ravelin", "audit",
                  "Could not find tools/audit_discordjs.ps1. Run from the source tree."));
    }
    const std::string pwsh = platform::search_path(platform::executable_file_name("pwsh"));
    if (pwsh.empty()) {
        return report_error(Error(kErrRuntime, "ravelin", "audit",
                                  "PowerShell (pwsh) was not found on PATH. Install PowerShell 7 "
                                  "to run the audit script " +
                                      script));
    }
    const int result = platform::run_attached(pwsh, "pwsh", {"-NoProfile", "-File", script});
    if (result < 0) {
        return report_error(Error(kErrRuntime, "ravelin", "audit", "Could not start " + pwsh));
    }
    return result == 0 ? 0 : 1;
}

}  // namespace kiln
