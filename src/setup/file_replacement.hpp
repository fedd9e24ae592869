#pragma once

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln::setup {

// Creates the target's parent folders, then copies `source` over `target` (the copy carries the
// source's permission bits).
bool copy_file_to(const std::string& source, const std::string& target);

// Replaces `target` with a copy of `source` in one step: the copy goes to target + ".new", is
// flushed to disk and renamed over the target, and the folder is flushed. A running program at
// `target` keeps running from its old file. On failure the target is unchanged; a ".new" file
// that could not be renamed stays for the user.
bool replace_file(const std::string& source, const std::string& target);

// replace_file with the installer's messages (code 10, module "ravelin", function "setup").
Error install_file(const std::string& source, const std::string& target);

// Writes `content` to path + ".tmp", flushes it, gives it `mode` and renames it over `path`,
// then flushes the folder: readers see the old file or the whole new one, never a part. On
// failure nothing is left at path + ".tmp". False on failure.
bool write_file_atomic(const std::string& path, std::string_view content, int mode = 0644);

}  // namespace kiln::setup
