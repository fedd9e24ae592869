#include "platform/socket_ops.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kiln::platform {

std::string socket_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns a pointer to the text, which may or may not be `buffer`.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0) {
        return "Socket error " + std::to_string(error_number);
    }
    return text;
}

std::string resolver_error_text(int code) {
    if (code == EAI_SYSTEM)
        return socket_error_text(errno);
    const char* text = gai_strerror(code);
    if (text == nullptr || *text == '\0')
        return "Resolver error " + std::to_string(code);
    return text;
}

int resolve_address(const std::string& host, std::uint16_t port, int family, int socktype,
                    int protocol, AddrInfoList& out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (code != 0)
        return code;
    out.reset(list);
    if (list == nullptr)
        return EAI_NONAME;
    return 0;
}

int open_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

namespace {

int pending_socket_error(int fd) {
    int error_number = 0;
    socklen_t length = sizeof error_number;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0)
        return errno;
    return error_number;
}

bool set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Waits until the non-blocking connect on `fd` finishes; returns its result.
int wait_for_connect(int fd, int timeout_ms, const std::function<bool()>& cancelled) {
    using Clock = std::chrono::steady_clock;
    constexpr int kSliceMs = 100;
    const bool unlimited = timeout_ms <= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (cancelled && cancelled())
            return ECANCELED;
        int wait_ms = kSliceMs;
        if (!unlimited) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return ETIMEDOUT;
            if (left.count() < wait_ms)
                wait_ms = static_cast<int>(left.count());
        }
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (ready > 0)
            return pending_socket_error(fd);
    }
}

}  // namespace

int connect_with_timeout(int fd, const sockaddr* address, socklen_t length, int timeout_ms,
                         const std::function<bool()>& cancelled) {
    if (!set_blocking(fd, false))
        return errno;
    int result = 0;
    if (::connect(fd, address, length) != 0) {
        result = errno;
        if (result == EINPROGRESS || result == EINTR) {
            result = wait_for_connect(fd, timeout_ms, cancelled);
        }
    }
    if (!set_blocking(fd, true) && result == 0)
        result = errno;
    return result;
}

namespace {

void set_timeout_option(int fd, int option, int timeout_ms) {
    timeval value{};
    if (timeout_ms > 0) {
        value.tv_sec = timeout_ms / 1000;
        value.tv_usec = (timeout_ms % 1000) * 1000;
    }
    setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

}  // namespace

void set_receive_timeout(int fd, int timeout_ms) {
    set_timeout_option(fd, SO_RCVTIMEO, timeout_ms);
}

void set_send_timeout(int fd, int timeout_ms) {
    set_timeout_option(fd, SO_SNDTIMEO, timeout_ms);
}

void set_tcp_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace kiln::platform
