#include "voice/voice_tools.hpp"

#include "runtime/child_process.hpp"

namespace kiln::discordvoice {

std::string find_tool(const std::string& name) {
    return resolve_executable(name);
}

Error ensure_voice_tools() {
    if (!find_tool("ffmpeg").empty()) {
        return {};
    }
    return Error(kErrRuntime, "discordvoice", "ensureVoiceTools",
                 "ffmpeg is not installed. Run Ravelin-Setup.exe or `rvl update` to install "
                 "required components.");
}

}  // namespace kiln::discordvoice
