#pragma once

#include <string_view>

namespace kiln {

// True for "localhost", "::1" and dotted IPv4 addresses in 127.0.0.0/8: hosts on which a plain
// (unencrypted) connection never leaves the machine.
bool is_loopback_host(std::string_view host);

}  // namespace kiln
