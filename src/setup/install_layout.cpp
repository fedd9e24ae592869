#include "setup/install_layout.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace kiln::setup {

namespace {

std::string under_root(const std::string& child) {
    const std::string root = install_root();
    return root.empty() ? std::string() : platform::join_path(root, child);
}

}  // namespace

std::string install_root() {
    const std::string data = platform::local_app_data();
    return data.empty() ? std::string() : platform::join_path(data, "Ravelin");
}

Error find_install_root(std::string& root) {
    root = install_root();
    if (!root.empty()) {
        return {};
    }
    return Error(kErrIo, "ravelin", "setup",
                 "Could not find the install folder: set HOME (or XDG_DATA_HOME) to an absolute "
                 "path");
}

std::string bin_dir() {
    return under_root("bin");
}

std::string modules_dir() {
    return under_root("modules");
}

std::string config_dir() {
    return under_root("config");
}

std::string cache_dir() {
    return under_root("cache");
}

std::string logs_dir() {
    return under_root("logs");
}

std::string versions_dir() {
    return under_root("versions");
}

std::string tools_dir() {
    return under_root("tools");
}

std::string manifest_path() {
    return under_root("config/install.json");
}

std::string installed_program_path() {
    return under_root("bin/" + platform::executable_file_name(kProgramName));
}

std::string installed_alias_path() {
    return under_root("bin/" + platform::executable_file_name(kAliasName));
}

bool is_installed() {
    const std::string program = installed_program_path();
    return !program.empty() && platform::path_exists(program) &&
           platform::path_exists(under_root("modules/discord/init.lua"));
}

}  // namespace kiln::setup
