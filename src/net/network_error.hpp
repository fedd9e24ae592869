#pragma once

#include <string>

#include "runtime/error.hpp"

namespace kiln {

// A failure of the socket and TLS layer: code 2, module "network", and `function` in the form
// "Socket.connect", "TlsSession.recv", "UdpSocket.bind".
inline Error network_error(const char* function, std::string message) {
    return Error(kErrNetwork, "network", function, std::move(message));
}

}  // namespace kiln
