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

}  // namespace kiln::platform
