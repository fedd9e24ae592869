#pragma once

#include <string>

namespace kiln::platform {

// The operating system's name in lower case, as the kernel reports it ("linux"); "unknown" when
// it cannot be asked.
std::string os_name();

// The key of this build's platform in the release manifest's per-platform downloads: the
// operating system and the processor this program was built for ("linux-x86_64").
std::string release_platform();

}  // namespace kiln::platform
