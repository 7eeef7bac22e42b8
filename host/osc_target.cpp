// HOST:PORT of --osc, checked the same way whether or not the build can send OSC.
#include <charconv>

#include "osc_output.h"

namespace quorvel::host {

bool parseOscTarget(const std::string& text, std::string& host, std::string& port,
                    std::string& error) {
    // The last colon separates the port, so [::1]:9000 splits into [::1] and 9000, and the
    // brackets are then removed.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        error = "'" + text + "' is not HOST:PORT";
        return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // Without brackets, ::1:9000 would split into ::1 and 9000, though the last group could
        // belong to the address.
        error = "'" + text + "': write an IPv6 address in brackets, [ADDRESS]:PORT";
        return false;
    }
    unsigned value = 0;
    const auto [end, problem] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The end check rejects trailing text such as 90x; the range check rejects 0 and 70000, which
    // parse as numbers.
    if (problem != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
        error = "'" + text + "': the port must be a number from 1 to 65535";
        return false;
    }
    return true;
}

}  // namespace quorvel::host
