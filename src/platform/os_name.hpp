#pragma once

#include <string>

namespace kiln::platform {

// The operating system's name in lower case, as the kernel reports it ("linux"); "unknown" when
// it cannot be asked.
std::string os_name();

}  // namespace kiln::platform
