#include "websocket_output.h"

#include "track_command.h"

namespace quorvel::host {

std::unique_ptr<WebSocketOutput> WebSocketOutput::listen(const StreamServerOptions& options,
                                                         std::chrono::milliseconds drainGrace,
                                                         std::string& error) {
    std::unique_ptr<WebSocketOutput> output(new WebSocketOutput(options, drainGrace));
    if (!output->server_.start(error)) return nullptr;
    return output;
}

std::string WebSocketOutput::finish() {
    // Interrupted, the run ends within the grace, whatever a waited-for client does.
    server_.stop(drainGrace_, !trackInterrupted());
    std::string missed = server_.missedByWaitedFor();
    if (!missed.empty()) {
        missed.pop_back();  // the failure is one message, said without its last line end
        const std::string prefix = "quorvel: ";
        if (missed.rfind(prefix, 0) == 0) missed.erase(0, prefix.size());
        failure_ = missed;
    }
    return {};
}

}  // namespace quorvel::host
