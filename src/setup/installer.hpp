#pragma once

#include <functional>
#include <string>

#include "runtime/error.hpp"

namespace kiln::setup {

// Reports an installation step: stage name, step message, fraction done from 0 to 1.
using InstallProgress =
    std::function<void(const std::string& stage, const std::string& message, double fraction)>;

// Installs the program at `exe_path` with this build's embedded library into the install folder:
// backs up the release being replaced under versions/, copies the program to bin/ under both
// command names, writes the library to modules/, links the commands into the user's PATH and
// writes the install manifest. Without `progress` each step is printed ("  " + message). Stops at
// the first failure (module "ravelin", function "setup").
Error install_from(const std::string& exe_path, const InstallProgress& progress = {});

}  // namespace kiln::setup
