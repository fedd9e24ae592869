#pragma once

#include <string>

namespace kiln::setup {

// The per-user install folder: <local application data>/Ravelin.
std::string install_root();
std::string bin_dir();
std::string modules_dir();
std::string tools_dir();

}  // namespace kiln::setup
