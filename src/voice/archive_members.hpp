#pragma once

#include <string_view>

#include "runtime/error.hpp"

namespace kiln::discordvoice {

// Checks tar's listing of an archive: `names` one member per line (tar -tf) and `long_listing`
// the same members with their type in the first column (tar -tvf). Error code 1, module "setup",
// function "installExtras".
Error check_archive_members(std::string_view names, std::string_view long_listing);

}  // namespace kiln::discordvoice
