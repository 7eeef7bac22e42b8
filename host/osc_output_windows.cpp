// --osc on Windows: the UDP socket under OscOutput (osc_output_common.cpp), on Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "osc_output.h"
#include "osc_udp_socket.h"
#include "windows_text.h"

namespace quorvel::host {

namespace {

// Winsock's error codes are system error codes: said in the system's words.
std::string socketMessage(int code) { return systemMessage(static_cast<unsigned long>(code)); }

// Winsock is started once for the process and left running until it ends.
bool winsockStarted(std::string& problem) {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) problem = socketMessage(result);
    return result == 0;
}

}  // namespace

std::intptr_t openOscSocket(const std::string& host, const std::string& port,
                            std::string& problem) {
    if (!winsockStarted(problem)) {
        problem = "cannot start Winsock: " + problem;
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        problem = "cannot resolve " + host + ": " + socketMessage(resolved);
        return -1;
    }
    SOCKET chosen = INVALID_SOCKET;
    std::string failure = "no address";
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const SOCKET candidate = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (candidate == INVALID_SOCKET) {
            failure = socketMessage(WSAGetLastError());
            continue;
        }
        // Connected, so that the socket takes datagrams from the target alone; non-blocking, so
        // that a send never waits.
        u_long nonBlocking = 1;
        if (::connect(candidate, at->ai_addr, static_cast<int>(at->ai_addrlen)) == 0 &&
            ioctlsocket(candidate, FIONBIO, &nonBlocking) == 0) {
            chosen = candidate;
            break;
        }
        failure = socketMessage(WSAGetLastError());
        closesocket(candidate);
    }
    freeaddrinfo(found);
    if (chosen == INVALID_SOCKET) {
        problem = "cannot make a UDP socket for it: " + failure;
        return -1;
    }
    return static_cast<std::intptr_t>(chosen);
}

void closeOscSocket(std::intptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

OscSend sendOscDatagram(std::intptr_t socket, const char* data, std::size_t size,
                        std::string& problem) {
    if (send(static_cast<SOCKET>(socket), data, static_cast<int>(size), 0) != SOCKET_ERROR) {
        return OscSend::sent;
    }
    const int code = WSAGetLastError();
    if (code == WSAEINTR) return OscSend::interrupted;
    // Windows answers an earlier datagram that found no receiver with either.
    if (code == WSAECONNRESET || code == WSAECONNREFUSED) return OscSend::refused;
    problem = socketMessage(code);
    return OscSend::failed;
}

}  // namespace quorvel::host
