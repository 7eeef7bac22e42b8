// OscOutput on any platform with a UDP socket (osc_udp_socket.h): the target resolved and
// connected before tracking starts, each document sent as one bundle without waiting, a
// receiver that is not listening no failure.
#include "osc_output.h"
#include "osc_udp_socket.h"

namespace quorvel::host {

std::unique_ptr<OscOutput> OscOutput::connect(const std::string& target, std::string& error) {
    std::string host;
    std::string port;
    if (!parseOscTarget(target, host, port, error)) {
        error = "--osc " + error;
        return nullptr;
    }
    std::string problem;
    const std::intptr_t socket = openOscSocket(host, port, problem);
    if (socket < 0) {
        error = "--osc " + target + ": " + problem;
        return nullptr;
    }
    return std::unique_ptr<OscOutput>(new OscOutput(socket, target));
}

OscOutput::~OscOutput() {
    if (socket_ >= 0) closeOscSocket(socket_);
}

void OscOutput::write(const Document& document) {
    const DocumentModel* model = document.model();
    if (model == nullptr) {
        lastProblem_ = document.parseError();
        ++failures_;
        return;
    }
    // Our own encoder on every platform: it writes liblo's bytes (tested) several times faster.
    encodedOscBundleOf(*model, bundle_);
    bool refused = false;
    for (;;) {
        std::string problem;
        switch (sendOscDatagram(socket_, bundle_.data(), bundle_.size(), problem)) {
            case OscSend::sent:
                return;
            case OscSend::interrupted:
                continue;
            case OscSend::refused:
                // Nobody listened when an earlier datagram came. Try once more, in case one
                // listens now.
                if (refused) return;
                refused = true;
                continue;
            case OscSend::failed:
                lastProblem_ = problem;
                ++failures_;
                return;
        }
    }
}

std::string OscOutput::finish() {
    if (failures_ == 0) return {};
    return "quorvel: OSC: " + std::to_string(failures_.load()) + " bundles to " + target_ +
           " could not be sent (" + lastProblem_ + ")\n";
}

}  // namespace quorvel::host
