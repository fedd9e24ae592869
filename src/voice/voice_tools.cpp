/*
 * Locates helper executables and checks that ffmpeg is present before voice use. It looks first
 * through resolve_executable, then in a tools folder beside the running program, then in setup's
 * tools directory. The check runs under one process-wide mutex.
 */
#include "voice/voice_tools.hpp"

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "runtime/child_process.hpp"
#include "setup/install_layout.hpp"

namespace kiln::discordvoice {

// A function-local static, so the mutex is created on first use and shared by every caller.
std::mutex& installer_lock() {
    static std::mutex lock;
    return lock;
}

// Returns the first path found, or an empty string. Empty folder entries, such as an empty
// tools_dir(), are skipped.
std::string find_tool(const std::string& name) {
    if (std::string found = resolve_executable(name); !found.empty()) {
        return found;
    }
    const std::string file = platform::executable_file_name(name);
    const std::string folders[] = {
        platform::join_path(platform::parent_path(platform::executable_path()), "tools"),
        setup::tools_dir(),
    };
    for (const auto& folder : folders) {
        if (folder.empty()) {
            continue;
        }
        const std::string path = platform::join_path(folder, file);
        if (platform::is_regular_file(path)) {
            return path;
        }
    }
    return {};
}

// Returns an empty Error when ffmpeg is found; otherwise returns a runtime error with install
// advice. It installs nothing itself.
Error ensure_voice_tools() {
    std::lock_guard<std::mutex> hold(installer_lock());
    if (!find_tool("ffmpeg").empty()) {
        return {};
    }
    return Error(kErrRuntime, "discordvoice", "ensureVoiceTools",
                 "ffmpeg is not installed. Install it with `sudo apt install ffmpeg` (or your "
                 "system's package manager), then run `rvl doctor` to check.");
}

}  // namespace kiln::discordvoice
