#pragma once

#include <mutex>
#include <string>

#include "runtime/error.hpp"

namespace kiln::discordvoice {

// Finds an extra tool (ffmpeg, yt-dlp): the search path first, then the "tools" folder next to
// the running program and the install folder's "tools". Returns the path or "".
std::string find_tool(const std::string& name);

// Succeeds when ffmpeg can be found; downloads nothing. Waits for a running installation of the
// extra tools to finish first.
Error ensure_voice_tools();

// The one process-wide lock of the extra tools: installations and ensure_voice_tools take it.
std::mutex& installer_lock();

}  // namespace kiln::discordvoice
