#include "net/loopback_host.hpp"

#include "core/ascii.hpp"

namespace kiln {

namespace {

bool is_ipv4_loopback(std::string_view host) {
    if (!host.starts_with("127.")) {
        return false;
    }
    int dots = 0;
    int digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0) {
                return false;
            }
            ++dots;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
    return ascii_iequals(host, "localhost") || host == "::1" || is_ipv4_loopback(host);
}

}  // namespace kiln
