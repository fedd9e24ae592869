#pragma once

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln::setup {

// Makes the commands in `dir` (the install's bin folder) reachable from the user's shells: links
// ~/.local/bin/rvl and ~/.local/bin/ravelin to them, and adds `dir` to this process's PATH so the
// programs it starts find them. Only links made by an installation are replaced; any other file
// there is left as it is and reported. When ~/.local/bin is not on PATH a hint says how to add it;
// shell start-up files are never edited. Fails (code 10, module "ravelin", function "setup")
// when a link cannot be made.
Error add_to_user_path(const std::string& dir);

// True when the PATH-style list `list` (entries separated by ":") holds `dir`; trailing slashes
// are ignored on both sides.
bool path_list_contains(std::string_view list, std::string_view dir);

}  // namespace kiln::setup
