#pragma once

#include <string>

#include "runtime/error.hpp"

namespace kiln::setup {

// The per-user install folder: <local application data>/Ravelin ($LOCALAPPDATA, else
// $XDG_DATA_HOME, else ~/.local/share). "" when no absolute per-user folder is known; the
// current folder is never used instead.
std::string install_root();
// The install root, or an error (code 10, module "ravelin", function "setup") saying that it
// could not be found.
Error find_install_root(std::string& root);

// Folders and files under the install root; each is "" when the root is not known.
std::string bin_dir();
std::string modules_dir();
std::string config_dir();
std::string cache_dir();
std::string logs_dir();
std::string versions_dir();
std::string tools_dir();
std::string manifest_path();
// The installed program (bin/rvl) and its second name (bin/ravelin).
std::string installed_program_path();
std::string installed_alias_path();

// The file names of the program's two commands.
inline constexpr const char* kProgramName = "rvl";
inline constexpr const char* kAliasName = "ravelin";

// True when the installed program and the installed library's entry point
// (modules/discord/init.lua) both exist.
bool is_installed();

}  // namespace kiln::setup
