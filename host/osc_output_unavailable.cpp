// --osc in a build without streaming (QUORVEL_HOST_STREAMING off): connecting says that OSC is
// not available.
#include "osc_output.h"

namespace quorvel::host {

std::unique_ptr<OscOutput> OscOutput::connect(const std::string& target, std::string& error) {
    error = "--osc " + target + ": OSC is not available in this build of quorvel";
    return nullptr;
}

OscOutput::~OscOutput() = default;

void OscOutput::write(const Document&) {}

std::string OscOutput::finish() { return {}; }

}  // namespace quorvel::host
