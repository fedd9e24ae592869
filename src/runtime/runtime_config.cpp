#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "setup/install_layout.hpp"

namespace kiln {

namespace {

// The first folder holding the library's package wins: next to the executable, the "modules"
// folder beside its bin folder (an installed copy), then the per-user install.
std::string find_module_dir(const std::string& exe_dir) {
    if (auto configured = platform::get_env("KILN_MODULE_PATH")) {
        return *configured;
    }
    const std::string candidates[] = {
        platform::join_path(exe_dir, "modules"),
        platform::join_path(platform::parent_path(exe_dir), "modules"),
        setup::modules_dir(),
    };
    for (const auto& candidate : candidates) {
        if (!candidate.empty() &&
            platform::path_exists(platform::join_path(candidate, "discord/init.lua"))) {
            return candidate;
        }
    }
    return candidates[0];
}

}  // namespace

RuntimeConfig load_config() {
    RuntimeConfig config;
    config.exe_path = platform::executable_path();
    config.exe_dir = platform::parent_path(config.exe_path);
    config.cwd = platform::current_directory();
    config.module_dir = find_module_dir(config.exe_dir);
    config.log_level = platform::get_env("KILN_LOG").value_or("info");
    return config;
}

}  // namespace kiln
