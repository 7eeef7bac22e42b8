// The WebSocket part of `quorvel serve`: every published document goes to each connected
// client of /stream as one text message. A client that reads slowly, or not at all, never
// holds anyone up: each has a bounded queue, and when it is full the oldest document waiting
// is dropped and counted. The exception are the clients the run waits for (--wait-clients):
// they are sent every document, and publish() waits while one of them is a full queue behind.
// One that takes nothing for stallLimit is let go (cut off), so that it cannot hold the run for
// good; every waited-for client that did not receive every document is named at the end.
//
// Network I/O runs on the server's io_context thread; publish() and the counts are for any
// other thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::host {

class WebSocketSession;

class WebSocketFanout {
public:
    // A waited-for client that takes nothing for this long while documents wait for it is let go.
    static constexpr std::chrono::milliseconds stallLimit{2000};

    WebSocketFanout(boost::asio::io_context& io, std::size_t clientQueue)
        : io_(io), clientQueue_(clientQueue) {}

    // The first count clients to connect (counting only those still connected) are waited for.
    void waitFor(int count);

    // Takes over an HTTP connection that asked for the stream (server's thread).
    void accept(boost::asio::ip::tcp::socket&& socket,
                boost::beast::http::request<boost::beast::http::string_body> request);

    // Hands document to every client; returns once every waited-for client has room for it,
    // or at once when abandoned. From any one thread at a time.
    void publish(const std::string& document);
    // Stops publish() from waiting for anyone (the run is to end now).
    void abandon();

    // Clients connected to the stream now.
    int clients() const;
    // Waits up to timeout for at least count clients; true if they are there.
    bool waitForClients(int count, std::chrono::milliseconds timeout);

    // On the server's thread: every client gets what is queued for it and is closed; cutOff()
    // ends the connections of those that have not finished.
    void drainAndCloseAll();
    void cutOffAll();
    bool stopping() const { return stopping_; }
    void setStopping() { stopping_ = true; }
    // Waits until every client has left, at most timeout; true when none is left.
    bool waitAllGone(std::chrono::milliseconds timeout);
    // After drainAndCloseAll(): waits until every client has left. Ordinary clients have grace
    // to take what is queued for them and are then cut off; a waited-for client keeps taking
    // its documents past that, and is cut off only once it takes none for stallLimit (or once
    // abandoned). true when every client left by itself.
    bool waitDrained(std::chrono::milliseconds grace);

    // Lines naming each waited-for client that missed documents (empty when none did).
    std::string missedByWaitedFor() const;

private:
    friend class WebSocketSession;
    void added(const std::shared_ptr<WebSocketSession>& session);
    void removed(const std::shared_ptr<WebSocketSession>& session);
    // A waited-for session sent one document.
    void sentOne(WebSocketSession& session);
    // Cuts off (on the server's thread) every client that is not waited for, or these.
    void cutOffOrdinary();
    void cutOff(const std::vector<WebSocketSession*>& sessions);

    boost::asio::io_context& io_;
    const std::size_t clientQueue_;
    std::atomic<bool> stopping_{false};
    std::set<std::shared_ptr<WebSocketSession>> sessions_;  // the server's thread only

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int connected_ = 0;
    int waitFor_ = 0;             // how many clients are waited for
    int waitedForConnected_ = 0;  // of them, connected now
    bool publishing_ = false;     // the first document went out: no client becomes waited-for
    bool abandoned_ = false;
    std::uint64_t published_ = 0;
    std::set<WebSocketSession*> waited_;  // the waited-for clients still waited for
    struct WaitedFor {
        std::string peer;
        std::uint64_t sent = 0;
    };
    std::vector<std::shared_ptr<WaitedFor>> waitedForRecords_;  // every waited-for client
};

}  // namespace quorvel::host
