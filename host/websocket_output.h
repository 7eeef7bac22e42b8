// The documents to the clients of `quorvel serve`'s stream: the output owns the server (the
// viewer's files and the WebSocket fan-out), which listens from the moment it is made.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "output.h"
#include "stream_server.h"

namespace quorvel::host {

class WebSocketOutput : public Output {
public:
    // Starts the server; null with error when it cannot listen.
    static std::unique_ptr<WebSocketOutput> listen(const StreamServerOptions& options,
                                                   std::chrono::milliseconds drainGrace,
                                                   std::string& error);

    StreamServer& server() { return server_; }

    void write(const Document& document) override { server_.publish(document.text()); }
    // Lets every client take what is queued for it (at most the grace), then closes; fails when
    // a waited-for client missed documents.
    std::string finish() override;
    std::string failure() const override { return failure_; }
    void abandon() override { server_.abandon(); }

private:
    WebSocketOutput(const StreamServerOptions& options, std::chrono::milliseconds drainGrace)
        : server_(options), drainGrace_(drainGrace) {}

    StreamServer server_;
    const std::chrono::milliseconds drainGrace_;
    std::string failure_;
};

}  // namespace quorvel::host
