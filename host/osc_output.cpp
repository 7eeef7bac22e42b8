#include "osc_output.h"

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace quorvel::host {

namespace {

struct BundleDeleter {
    void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};

// Adds a message to the bundle, which then owns it.
void add(lo_bundle bundle, const std::string& path, lo_message message) {
    lo_bundle_add_message(bundle, path.c_str(), message);
}

}  // namespace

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
    void* serialised = lo_bundle_serialise(built.get(), nullptr, &size);
    if (serialised == nullptr) {
        error = "the OSC bundle cannot be serialised";
        return false;
    }
    bundle.assign(static_cast<char*>(serialised), static_cast<char*>(serialised) + size);
    std::free(serialised);
    return true;
}

std::unique_ptr<OscOutput> OscOutput::connect(const std::string& target, std::string& error) {
    std::string host;
    std::string port;
    if (!parseOscTarget(target, host, port, error)) {
        error = "--osc " + error;
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        error = "--osc " + target + ": cannot resolve " + host + ": " + gai_strerror(resolved);
        return nullptr;
    }
    int socketFd = -1;
    std::string problem = "no address";
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            problem = std::strerror(errno);
            continue;
        }
        // Connected, so that the socket takes datagrams from the target alone.
        if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            socketFd = fd;
            break;
        }
        problem = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    if (socketFd < 0) {
        error = "--osc " + target + ": cannot make a UDP socket for it: " + problem;
        return nullptr;
    }
    return std::unique_ptr<OscOutput>(new OscOutput(socketFd, target));
}

OscOutput::~OscOutput() {
    if (socket_ >= 0) close(static_cast<int>(socket_));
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
        if (::send(static_cast<int>(socket_), bundle_.data(), bundle_.size(), MSG_DONTWAIT) >= 0)
            return;
        if (errno == EINTR) continue;
        // The answer to an earlier datagram that found no receiver: nobody listened then. Try once
        // more, in case one listens now.
        if (errno == ECONNREFUSED) {
            if (refused) return;
            refused = true;
            continue;
        }
        lastProblem_ = std::strerror(errno);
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
