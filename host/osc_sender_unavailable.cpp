// --osc in a build without liblo (the Windows cross build): opening says that OSC is not
// available.
#include "osc_sender.h"

namespace quorvel::host {

bool oscBundleOf(const std::string&, std::vector<char>&, std::string& error) {
  error = "OSC is not available in this build";
  return false;
}

OscSender::~OscSender() = default;

bool OscSender::open(const std::string& target, std::string& error) {
  error = "--osc " + target + ": OSC is not available in this build of quorvel";
  return false;
}

void OscSender::send(const std::string&) {}

std::string OscSender::failureSummary() const { return {}; }

}  // namespace quorvel::host
