#pragma once

#include <string_view>

namespace kiln::setup {

// The release of this build as a whole (runtime, library and launcher together).
inline constexpr const char* kReleaseVersion = "1.2.5";
// The launcher version of this build, and the lowest launcher version an installation may
// record for this build to run its commands.
inline constexpr const char* kLauncherVersion = "1.1.0";
inline constexpr const char* kMinimumLauncherVersion = "1.1.0";

// The project's web site: documentation, the update API and the official downloads.
inline constexpr std::string_view kSiteOrigin = "https://ravelin.dev";
inline constexpr const char* kDocsUrl = "https://ravelin.dev/docs/";
inline constexpr const char* kDefaultUpdateApi = "https://ravelin.dev/api/ravelin/version";

}  // namespace kiln::setup
