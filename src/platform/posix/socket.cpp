// Sockets on POSIX: BSD sockets with getaddrinfo, non-blocking connects awaited with poll, and
// SO_RCVTIMEO/SO_SNDTIMEO for receive and send timeouts.
//
// Invariants: every descriptor is opened close-on-exec; interrupted calls (EINTR) are retried
// here and never reach callers; sends use MSG_NOSIGNAL and SIGPIPE is ignored process-wide, so a
// closed peer is an error value, never a signal.
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

namespace kiln::platform {

static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::storage));

namespace {

std::string system_error_text(int error_number) {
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
        return system_error_text(errno);
    const char* text = gai_strerror(code);
    if (text == nullptr || *text == '\0')
        return "Resolver error " + std::to_string(code);
    return text;
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

int fd_of(SocketHandle socket) {
    return static_cast<int>(socket);
}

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

void set_timeout_option(int fd, int option, int timeout_ms) {
    timeval value{};
    if (timeout_ms > 0) {
        value.tv_sec = timeout_ms / 1000;
        value.tv_usec = (timeout_ms % 1000) * 1000;
    }
    setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

std::size_t clamp_to_int(std::size_t size) {
    return size > static_cast<std::size_t>(INT_MAX) ? static_cast<std::size_t>(INT_MAX) : size;
}

}  // namespace

bool start_sockets() {
    // A write to a connection the peer has reset must come back as an error, never as a signal
    // that ends the process (TLS libraries and child-process pipes write too).
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    return true;
}

void stop_sockets() {}

SocketError SocketError::cancelled() {
    return SocketError(ECANCELED);
}

bool SocketError::timed_out() const {
    return number_ == EAGAIN || number_ == EWOULDBLOCK || number_ == ETIMEDOUT;
}

bool SocketError::is_cancelled() const {
    return number_ == ECANCELED;
}

std::string SocketError::text() const {
    return system_error_text(number_);
}

bool resolve(const std::string& host, std::uint16_t port, AddressFamily family, SocketType type,
             std::vector<SocketAddress>& out, std::string& error_text) {
    addrinfo hints{};
    hints.ai_family = family == AddressFamily::IPv4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = type == SocketType::Stream ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = type == SocketType::Stream ? IPPROTO_TCP : IPPROTO_UDP;
    addrinfo* first = nullptr;
    const std::string service = std::to_string(port);
    int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &first);
    AddrInfoList list(code == 0 ? first : nullptr);
    if (code == 0 && first == nullptr)
        code = EAI_NONAME;
    if (code != 0) {
        error_text = resolver_error_text(code);
        return false;
    }
    out.clear();
    for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
        SocketAddress address;
        std::memcpy(address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = static_cast<std::uint32_t>(entry->ai_addrlen);
        address.family = entry->ai_family;
        address.type = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        out.push_back(address);
    }
    return true;
}

bool is_ip_address(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

SocketHandle open_socket(const SocketAddress& address) {
    const int fd = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
    return fd < 0 ? kInvalidSocket : fd;
}

SocketHandle open_udp_socket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kInvalidSocket : fd;
}

bool bind_any_port(SocketHandle socket) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    return ::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

std::uint16_t local_port(SocketHandle socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void shutdown_socket(SocketHandle socket) {
    ::shutdown(fd_of(socket), SHUT_RDWR);
}

void close_socket(SocketHandle socket) {
    // A TCP socket closed with unread input sends a reset instead of an orderly end, and a reset
    // may discard what the peer has not read yet, such as our close frame. What has arrived is
    // read and dropped first (without waiting, and bounded).
    const int fd = fd_of(socket);
    char discarded[4096];
    for (int i = 0; i < 64; ++i) {
        if (::recv(fd, discarded, sizeof discarded, MSG_DONTWAIT) <= 0)
            break;
    }
    ::close(fd);
}

SocketError connect_socket(SocketHandle socket, const SocketAddress& address, int timeout_ms,
                           const std::function<bool()>& cancelled) {
    const int fd = fd_of(socket);
    if (!set_blocking(fd, false))
        return SocketError::from_system(errno);
    int result = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(address.storage), address.length) != 0) {
        result = errno;
        if (result == EINPROGRESS || result == EINTR) {
            result = wait_for_connect(fd, timeout_ms, cancelled);
        }
    }
    if (!set_blocking(fd, true) && result == 0)
        result = errno;
    return SocketError::from_system(result);
}

void set_receive_timeout(SocketHandle socket, int timeout_ms) {
    set_timeout_option(fd_of(socket), SO_RCVTIMEO, timeout_ms);
}

void set_send_timeout(SocketHandle socket, int timeout_ms) {
    set_timeout_option(fd_of(socket), SO_SNDTIMEO, timeout_ms);
}

void set_tcp_nodelay(SocketHandle socket) {
    int one = 1;
    setsockopt(fd_of(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::ptrdiff_t send_some(SocketHandle socket, const void* data, std::size_t length,
                         SocketError& error) {
    for (;;) {
        const ssize_t n = ::send(fd_of(socket), data, length, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = SocketError::from_system(errno);
            return -1;
        }
    }
}

std::ptrdiff_t receive_some(SocketHandle socket, void* buffer, std::size_t capacity,
                            SocketError& error) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(socket), buffer, clamp_to_int(capacity), 0);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = SocketError::from_system(errno);
            return -1;
        }
    }
}

std::ptrdiff_t send_datagram(SocketHandle socket, const SocketAddress& to, const void* data,
                             std::size_t length, SocketError& error) {
    for (;;) {
        const ssize_t n = ::sendto(fd_of(socket), data, length, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(to.storage), to.length);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error = SocketError::from_system(errno);
            return -1;
        }
    }
}

std::ptrdiff_t receive_datagram(SocketHandle socket, void* buffer, std::size_t capacity,
                                std::string& from_address, std::uint16_t& from_port,
                                SocketError& error) {
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t n;
    do {
        n = ::recvfrom(fd_of(socket), buffer, clamp_to_int(capacity), 0,
                       reinterpret_cast<sockaddr*>(&sender), &sender_length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = SocketError::from_system(errno);
        return -1;
    }
    char text[64] = {};
    inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
    from_address = text;
    from_port = ntohs(sender.sin_port);
    return n;
}

std::ptrdiff_t receive_waiting_datagram(SocketHandle socket, void* buffer, std::size_t capacity,
                                        SocketError& error) {
    ssize_t n;
    do {
        n = ::recv(fd_of(socket), buffer, clamp_to_int(capacity), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = SocketError::from_system(errno);
        return -1;
    }
    return n;
}

int wait_for_input(const SocketHandle* sockets, bool* ready, std::size_t count, int timeout_ms,
                   SocketError& error) {
    constexpr std::size_t kMaxSockets = 8;
    pollfd entries[kMaxSockets];
    count = std::min(count, kMaxSockets);
    int invalid = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ready[i] = sockets[i] == kInvalidSocket;
        invalid += ready[i] ? 1 : 0;
        entries[i] = {ready[i] ? -1 : fd_of(sockets[i]), POLLIN, 0};
    }
    const int n = ::poll(entries, static_cast<nfds_t>(count), invalid > 0 ? 0 : timeout_ms);
    if (n < 0) {
        if (errno == EINTR) {
            return invalid;
        }
        error = SocketError::from_system(errno);
        return -1;
    }
    int found = invalid;
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].fd >= 0 && entries[i].revents != 0) {
            ready[i] = true;
            ++found;
        }
    }
    return found;
}

}  // namespace kiln::platform
