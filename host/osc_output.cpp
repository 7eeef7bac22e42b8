// --osc on POSIX: the POSIX UDP socket, and the bundles as liblo makes them (which our own
// encoder is checked against).
#include "osc_output.h"

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "osc_udp_socket.h"

namespace quorvel::host {

namespace {

// The recursive form also frees the messages added to the bundle, so none of them is freed
// separately.
struct BundleDeleter {
    void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};

// Adds a message to the bundle, which then owns it.
void add(lo_bundle bundle, const std::string& path, lo_message message) {
    lo_bundle_add_message(bundle, path.c_str(), message);
}

}  // namespace

// Builds the whole bundle as liblo objects, then copies the serialised bytes over the old content
// of bundle. When serialising fails, bundle is left as it was and error is set.
bool oscBundleOf(const DocumentModel& document, std::vector<char>& bundle, std::string& error) {
    std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleDeleter> built(
        lo_bundle_new(LO_TT_IMMEDIATE));
    lo_message frame = lo_message_new();
    lo_message_add_int32(frame, document.frame);
    lo_message_add_int32(frame, static_cast<std::int32_t>(document.bodies.size()));
    add(built.get(), "/quorvel/frame", frame);
    for (const BodyModel& body : document.bodies) {
        const std::string prefix = "/quorvel/body/" + body.idText + "/";
        for (const JointModel& joint : body.joints) {
            lo_message message = lo_message_new();
            lo_message_add_float(message, joint.location[0]);
            lo_message_add_float(message, joint.location[1]);
            lo_message_add_float(message, joint.location[2]);
            add(built.get(), prefix + joint.name, message);
        }
        lo_message hands = lo_message_new();
        lo_message_add_string(hands, body.handLeft.c_str());
        lo_message_add_string(hands, body.handRight.c_str());
        add(built.get(), prefix + "hands", hands);
    }
    std::size_t size = 0;
    // Given no buffer, liblo allocates one with malloc and stores its length in size. It belongs
    // to the caller, hence the std::free after the copy.
    void* serialised = lo_bundle_serialise(built.get(), nullptr, &size);
    if (serialised == nullptr) {
        error = "the OSC bundle cannot be serialised";
        return false;
    }
    bundle.assign(static_cast<char*>(serialised), static_cast<char*>(serialised) + size);
    std::free(serialised);
    return true;
}

// Tries the resolved addresses in order and returns the first socket that connects, which the
// caller must close. On failure it returns -1 with the reason in problem.
std::intptr_t openOscSocket(const std::string& host, const std::string& port,
                            std::string& problem) {
    addrinfo hints{};
    // Accepts IPv4 and IPv6 alike; the loop takes the family from each result.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        problem = "cannot resolve " + host + ": " + gai_strerror(resolved);
        return -1;
    }
    int socketFd = -1;
    std::string failure = "no address";
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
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
        // errno is turned into text before close(), which may change it. Only the reason of the
        // last address tried is reported.
        failure = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    if (socketFd < 0) problem = "cannot make a UDP socket for it: " + failure;
    return socketFd;
}

void closeOscSocket(std::intptr_t socket) { close(static_cast<int>(socket)); }

// MSG_DONTWAIT makes a full send buffer return an error at once instead of blocking, and that ends
// as failed. The text in problem is set for that result only.
OscSend sendOscDatagram(std::intptr_t socket, const char* data, std::size_t size,
                        std::string& problem) {
    if (::send(static_cast<int>(socket), data, size, MSG_DONTWAIT) >= 0) return OscSend::sent;
    if (errno == EINTR) return OscSend::interrupted;
    // On a connected UDP socket this error usually stems from an earlier datagram that the
    // receiver's host turned away, so it gets a result of its own, apart from failed.
    if (errno == ECONNREFUSED) return OscSend::refused;
    problem = std::strerror(errno);
    return OscSend::failed;
}

}  // namespace quorvel::host
