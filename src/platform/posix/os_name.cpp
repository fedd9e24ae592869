#include "platform/os_name.hpp"

#include <sys/utsname.h>

namespace kiln::platform {

std::string os_name() {
    utsname names{};
    if (uname(&names) != 0 || names.sysname[0] == '\0') {
        return "unknown";
    }
    std::string name = names.sysname;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

std::string release_platform() {
#if defined(__x86_64__)
    const char* machine = "x86_64";
#elif defined(__aarch64__)
    const char* machine = "aarch64";
#elif defined(__i386__)
    const char* machine = "i686";
#elif defined(__arm__)
    const char* machine = "armv7l";
#else
    const char* machine = "unknown";
#endif
#if defined(__linux__)
    return std::string("linux-") + machine;
#else
    return os_name() + "-" + machine;
#endif
}

}  // namespace kiln::platform
