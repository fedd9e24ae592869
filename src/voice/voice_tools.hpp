#pragma once

#include <string>

#include "runtime/error.hpp"

namespace kiln::discordvoice {

// Finds an extra tool (ffmpeg, yt-dlp): the search path first, then the tools folders. Returns
// the path or "".
std::string find_tool(const std::string& name);

// Succeeds when ffmpeg can be found; downloads nothing.
Error ensure_voice_tools();

}  // namespace kiln::discordvoice
