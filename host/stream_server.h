// The server of `quorvel serve`, on one port: the WebSocket fan-out (/stream,
// websocket_fanout.h) and the viewer's files over HTTP (http_files.h). Built on Boost.Beast;
// all network I/O runs on the server's own thread.
//
// /stream carries the documents only. A client that asks for /stream?sensors=1 gets, beside
// the same documents, the messages of publishSideMessage() (quorvel fuse: each sensor's pose
// and bodies); those clients have a fan-out of their own, so that the documents-only stream
// is exactly what it always was.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace quorvel::host {

struct StreamServerOptions {
    std::string bind = "127.0.0.1";   // address (or host name) to listen on
    unsigned short port = 8765;       // 0: any free port
    std::string viewerFolder;         // where the viewer's files are; empty: none served
    std::size_t clientQueue = 64;     // documents waiting per client at most
    std::string settingsJson = "{}";  // served as /settings.json: how the documents are made
    int waitFor = 0;                  // the first N clients get every document (--wait-clients)
};

class StreamServer {
public:
    explicit StreamServer(StreamServerOptions options);
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;
    ~StreamServer();  // stops at once if stop() was not called

    // Listens and starts the server's thread. false with error saying what failed.
    bool start(std::string& error);
    // The bound address, e.g. "127.0.0.1:8765" or "[::1]:8765", once started.
    std::string address() const;
    unsigned short port() const;

    // Hands a copy of document to every connected client; returns at once, or, while a client
    // that is waited for is a full queue behind, once it has room. From one thread at a time.
    void publish(const std::string& document);
    // A message for the clients of /stream?sensors=1 only. They are never waited for, so this
    // may be called from one other thread than publish()'s; each thread's messages keep their
    // order.
    void publishSideMessage(const std::string& message);
    // What /settings.json says from now on (any thread).
    void setSettingsJson(std::string json);
    // Clients of /stream?sensors=1 connected now.
    int sideClients() const;
    // No more waiting in publish() for anyone.
    void abandon();
    // Clients connected to the stream now.
    int clients() const;
    // Waits up to timeout for at least count clients; true if they are there.
    bool waitForClients(int count, std::chrono::milliseconds timeout);

    // Stops accepting, lets every client receive what is queued for it and closes it; a client
    // that has not taken everything within grace is cut off, but for a waited-for client that
    // still takes documents: it is cut off only once it takes none for a while (grace 0: every
    // client at once; waitedForMayTakeLonger false, as after an interrupt: every client within
    // grace). Reports each client on standard error as it leaves.
    void stop(std::chrono::milliseconds grace, bool waitedForMayTakeLonger = true);
    // After stop(): a line for each waited-for client that missed documents; empty if none.
    std::string missedByWaitedFor() const;

    class Impl;  // the Beast side, in stream_server.cpp

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::host
