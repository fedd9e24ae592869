#pragma once

#include <string>

#include "core/json.hpp"
#include "runtime/error.hpp"

namespace kiln::setup {

// The install manifest, config/install.json: null when it is missing, unreadable or not JSON.
Json read_manifest();

// The launcher version the installation records ("installer"); "1.0.0" for an installation
// that records none, "" when nothing is installed.
std::string installed_launcher_version();

// The release the installation records ("version", else "runtime"), or "".
std::string installed_release_version();

// The manifest of this build: runtime, module, launcher and release versions and the time of
// writing. On this platform the runtime is its own launcher, so "installer" is always this
// build's launcher version.
Json manifest_of_this_build();

// Writes manifest_of_this_build() in the pretty form, replacing the file in one step.
Error write_manifest();

// Records this build's launcher ("installer" and "cli") in the existing manifest, keeping its
// other members; writes manifest_of_this_build() when there is no readable manifest.
Error record_launcher_version();

}  // namespace kiln::setup
