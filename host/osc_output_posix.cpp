// --osc on POSIX: the UDP socket under OscOutput (osc_output_common.cpp).
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "osc_udp_socket.h"

namespace quorvel::host {

std::intptr_t openOscSocket(const std::string& host, const std::string& port,
                            std::string& problem) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // getaddrinfo reports through its return value, so the text comes from gai_strerror rather
    // than from errno.
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        problem = "cannot resolve " + host + ": " + gai_strerror(resolved);
        return -1;
    }
    int socketFd = -1;
    std::string failure = "no address";
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        // SOCK_CLOEXEC closes the descriptor in any program this process later executes.
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        // Connected, so that the socket takes datagrams from the target alone.
        if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            socketFd = fd;
            break;
        }
        failure = std::strerror(errno);
        close(fd);
    }
    // The list is released on both outcomes, after the loop has taken its last look at it.
    freeaddrinfo(found);
    if (socketFd < 0) problem = "cannot make a UDP socket for it: " + failure;
    return socketFd;
}

void closeOscSocket(std::intptr_t socket) { close(static_cast<int>(socket)); }

// Makes a single attempt and leaves repeating to the caller: interrupted means that a signal came
// before anything was sent.
OscSend sendOscDatagram(std::intptr_t socket, const char* data, std::size_t size,
                        std::string& problem) {
    if (::send(static_cast<int>(socket), data, size, MSG_DONTWAIT) >= 0) return OscSend::sent;
    if (errno == EINTR) return OscSend::interrupted;
    if (errno == ECONNREFUSED) return OscSend::refused;
    problem = std::strerror(errno);
    return OscSend::failed;
}

}  // namespace quorvel::host
