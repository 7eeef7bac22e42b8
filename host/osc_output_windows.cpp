// --osc on Windows: the bundles of our own encoder (liblo is not built for mingw-w64) over a
// Winsock UDP socket, with the behaviour of osc_output.cpp: connected to the target, sent
// without waiting, a receiver that is not listening is no failure.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "osc_output.h"

namespace quorvel::host {

namespace {

std::string socketMessage(int code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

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

bool oscBundleOf(const DocumentModel& document, std::vector<char>& bundle, std::string&) {
    encodedOscBundleOf(document, bundle);
    return true;
}

std::unique_ptr<OscOutput> OscOutput::connect(const std::string& target, std::string& error) {
    std::string host;
    std::string port;
    if (!parseOscTarget(target, host, port, error)) {
        error = "--osc " + error;
        return nullptr;
    }
    std::string problem;
    if (!winsockStarted(problem)) {
        error = "--osc " + target + ": cannot start Winsock: " + problem;
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        error = "--osc " + target + ": cannot resolve " + host + ": " + socketMessage(resolved);
        return nullptr;
    }
    SOCKET chosen = INVALID_SOCKET;
    problem = "no address";
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const SOCKET candidate = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (candidate == INVALID_SOCKET) {
            problem = socketMessage(WSAGetLastError());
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
        problem = socketMessage(WSAGetLastError());
        closesocket(candidate);
    }
    freeaddrinfo(found);
    if (chosen == INVALID_SOCKET) {
        error = "--osc " + target + ": cannot make a UDP socket for it: " + problem;
        return nullptr;
    }
    return std::unique_ptr<OscOutput>(new OscOutput(static_cast<std::intptr_t>(chosen), target));
}

OscOutput::~OscOutput() {
    if (socket_ >= 0) closesocket(static_cast<SOCKET>(socket_));
}

void OscOutput::write(const Document& document) {
    std::string error;
    const DocumentModel* model = document.model();
    if (model == nullptr || !oscBundleOf(*model, bundle_, error)) {
        lastProblem_ = model == nullptr ? document.parseError() : error;
        ++failures_;
        return;
    }
    bool refused = false;
    for (;;) {
        if (send(static_cast<SOCKET>(socket_), bundle_.data(), static_cast<int>(bundle_.size()),
                 0) != SOCKET_ERROR) {
            return;
        }
        const int code = WSAGetLastError();
        if (code == WSAEINTR) continue;
        // Windows' answer to an earlier datagram that found no receiver: nobody listened then. Try
        // once more, in case one listens now.
        if (code == WSAECONNRESET || code == WSAECONNREFUSED) {
            if (refused) return;
            refused = true;
            continue;
        }
        lastProblem_ = socketMessage(code);
        ++failures_;
        return;
    }
}

std::string OscOutput::finish() {
    if (failures_ == 0) return {};
    return "quorvel: OSC: " + std::to_string(failures_.load()) + " bundles to " + target_ +
           " could not be sent (" + lastProblem_ + ")\n";
}

}  // namespace quorvel::host
