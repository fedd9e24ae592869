#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiln::platform {

// The system's text for a socket errno value; "Socket error N" when the system has none.
std::string socket_error_text(int error_number);

// The resolver's text for a getaddrinfo() result code.
std::string resolver_error_text(int code);

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// getaddrinfo() for host:port with the given hints. Returns 0 and fills `out`, or the resolver's
// error code (EAI_NONAME also for an empty result).
int resolve_address(const std::string& host, std::uint16_t port, int family, int socktype,
                    int protocol, AddrInfoList& out);

// Creates a close-on-exec socket; -1 with errno set on failure.
int open_socket(int family, int type, int protocol);

// Connects a blocking socket, waiting at most `timeout_ms` (no limit when 0 or less). The wait
// is sliced so that `cancelled` is consulted regularly. Returns 0 or an errno value: ETIMEDOUT
// when the time ran out, ECANCELED when `cancelled` returned true. The socket is blocking again
// afterwards.
int connect_with_timeout(int fd, const sockaddr* address, socklen_t length, int timeout_ms,
                         const std::function<bool()>& cancelled);

// SO_RCVTIMEO / SO_SNDTIMEO in milliseconds; 0 or less clears the timeout.
void set_receive_timeout(int fd, int timeout_ms);
void set_send_timeout(int fd, int timeout_ms);

void set_tcp_nodelay(int fd);

}  // namespace kiln::platform
