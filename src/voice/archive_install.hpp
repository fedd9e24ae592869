#pragma once

#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln::discordvoice {

class DownloadMeter;
struct ExtraTool;

// Installs the programs of `tool` from a downloaded archive (any format the system's tar reads):
// lists the members and refuses the archive unless every one is a plain file or folder with a
// relative name free of "..", extracts it with tar into work_folder/extract, then installs the
// primary program (and the secondary one when present) into `tools_folder`. The extract folder
// is removed afterwards; the archive stays.
Error install_from_archive(const ExtraTool& tool, const std::string& archive,
                           const std::string& work_folder, const std::string& tools_folder,
                           DownloadMeter& meter);

// Copies `source` to `target` as an executable program, replacing `target` in one step.
bool install_program_file(const std::string& source, const std::string& target);

}  // namespace kiln::discordvoice
