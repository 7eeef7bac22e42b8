#include "websocket_fanout.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <deque>
#include <vector>

#include "endpoint_text.h"
#include "status_line.h"

namespace quorvel::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A client that answers no ping for this long is gone.
constexpr auto idleTimeout = std::chrono::seconds(20);

}  // namespace

// One client of /stream: its queue of documents and the one write in flight.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
public:
    WebSocketSession(WebSocketFanout& fanout, tcp::socket&& socket)
        : fanout_(fanout), ws_(std::move(socket)) {}

    void run(http::request<http::string_body> request) {
        request_ = std::move(request);
        beast::error_code ignored;
        peer_ = endpointText(beast::get_lowest_layer(ws_).socket().remote_endpoint(ignored));
        beast::get_lowest_layer(ws_).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = idleTimeout;
        timeouts.keep_alive_pings = true;
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(http::field::server, "quorvel");
        }));
        ws_.text(true);
        // A document in one frame, one send: split into Beast's 4 KB frames, each client's
        // last frame went out only after every client's first, so that each waited for all.
        ws_.auto_fragment(false);
        ws_.read_message_max(64 * 1024);
        ws_.async_accept(
            request_, beast::bind_front_handler(&WebSocketSession::onAccept, shared_from_this()));
    }

    void push(const std::shared_ptr<const std::string>& document) {
        if (!accepted_ || closing_ || ended_) return;
        // A waited-for client is never a full queue behind: publish() waits for it instead.
        if (!waitedFor && queue_.size() >= fanout_.clientQueue_) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(document);
        if (!writing_) writeNext();
    }

    // Sends what is queued, then closes.
    void drainAndClose() {
        closeWhenDrained_ = true;
        if (!writing_ && queue_.empty()) close();
    }

    void cutOff() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    const std::string& peer() const { return peer_; }

    // Guarded by the fan-out's lock.
    bool waitedFor = false;                              // publish() waits for it
    std::size_t outstanding = 0;                         // published to it and not yet sent
    std::shared_ptr<WebSocketFanout::WaitedFor> record;  // set once it is a waited-for client

private:
    void onAccept(beast::error_code error) {
        if (error) return end(error);
        accepted_ = true;
        fanout_.added(shared_from_this());
        read();
        if (fanout_.stopping()) drainAndClose();
    }

    // Reads (and ignores) what the client sends, so that pings, pongs and its close are seen.
    void read() {
        ws_.async_read(incoming_,
                       beast::bind_front_handler(&WebSocketSession::onRead, shared_from_this()));
    }

    void onRead(beast::error_code error, std::size_t) {
        if (error) return end(error);
        incoming_.consume(incoming_.size());
        read();
    }

    void writeNext() {
        writing_ = true;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        ws_.async_write(asio::buffer(*current_),
                        beast::bind_front_handler(&WebSocketSession::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code error, std::size_t) {
        if (error) return end(error);
        writing_ = false;
        current_.reset();
        ++sent_;
        fanout_.sentOne(*this);
        if (!queue_.empty()) {
            writeNext();
        } else if (closeWhenDrained_) {
            close();
        }
    }

    void close() {
        if (closing_) return;
        closing_ = true;
        ws_.async_close(websocket::close_code::normal,
                        beast::bind_front_handler(&WebSocketSession::onClose, shared_from_this()));
    }

    void onClose(beast::error_code error) { end(error); }

    void end(beast::error_code) {
        if (ended_) return;
        ended_ = true;
        if (!accepted_) return;
        // What was still queued, and the document on its way if the connection broke under it.
        dropped_ += queue_.size() + (writing_ ? 1 : 0);
        queue_.clear();
        say("viewer " + peer_ + " left: " + std::to_string(sent_) + " documents sent, " +
            std::to_string(dropped_) + " dropped");
        fanout_.removed(shared_from_this());
    }

    WebSocketFanout& fanout_;
    websocket::stream<beast::tcp_stream> ws_;
    http::request<http::string_body> request_;
    beast::flat_buffer incoming_;
    std::string peer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::shared_ptr<const std::string> current_;
    bool accepted_ = false;
    bool writing_ = false;
    bool closeWhenDrained_ = false;
    bool closing_ = false;
    bool ended_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t dropped_ = 0;
};

void WebSocketFanout::waitFor(int count) {
    std::lock_guard guard(lock_);
    waitFor_ = count;
}

void WebSocketFanout::accept(tcp::socket&& socket, http::request<http::string_body> request) {
    std::make_shared<WebSocketSession>(*this, std::move(socket))->run(std::move(request));
}

void WebSocketFanout::added(const std::shared_ptr<WebSocketSession>& session) {
    sessions_.insert(session);
    std::lock_guard guard(lock_);
    if (!publishing_ && waitedForConnected_ < waitFor_) {
        session->waitedFor = true;
        session->record = std::make_shared<WaitedFor>();
        session->record->peer = session->peer();
        waitedForRecords_.push_back(session->record);
        waited_.insert(session.get());
        ++waitedForConnected_;
    }
    connected_ = static_cast<int>(sessions_.size());
    changed_.notify_all();
}

void WebSocketFanout::removed(const std::shared_ptr<WebSocketSession>& session) {
    sessions_.erase(session);
    std::lock_guard guard(lock_);
    if (session->record) {
        --waitedForConnected_;
        session->waitedFor = false;
        waited_.erase(session.get());
        // One that left before the first document missed nothing; another takes its place.
        if (!publishing_) {
            std::erase(waitedForRecords_, session->record);
            session->record.reset();
        }
    }
    connected_ = static_cast<int>(sessions_.size());
    changed_.notify_all();
}

void WebSocketFanout::sentOne(WebSocketSession& session) {
    std::lock_guard guard(lock_);
    if (session.record) ++session.record->sent;
    if (!session.waitedFor) return;
    if (session.outstanding > 0) --session.outstanding;
    changed_.notify_all();
}

void WebSocketFanout::publish(const std::string& document) {
    if (stopping_) return;
    auto shared = std::make_shared<const std::string>(document);
    {
        std::unique_lock guard(lock_);
        publishing_ = true;
        for (;;) {
            WebSocketSession* behind = nullptr;
            for (WebSocketSession* session : waited_) {
                if (session->outstanding >= clientQueue_) behind = session;
            }
            if (behind == nullptr || abandoned_) break;
            // Held by value: the session may end and go while this waits.
            const std::shared_ptr<WaitedFor> record = behind->record;
            const std::uint64_t sent = record->sent;
            if (changed_.wait_for(guard, stallLimit) == std::cv_status::timeout &&
                record->sent == sent && waited_.count(behind) != 0 && behind->record == record) {
                // Took nothing for the whole time: it no longer holds the run.
                behind->waitedFor = false;
                waited_.erase(behind);
                asio::post(io_, [this, behind] {
                    for (const auto& session : sessions_) {
                        if (session.get() == behind) session->cutOff();
                    }
                });
            }
        }
        for (WebSocketSession* session : waited_) ++session->outstanding;
        ++published_;
    }
    asio::post(io_, [this, shared] {
        for (const auto& session : sessions_) session->push(shared);
    });
}

void WebSocketFanout::abandon() {
    std::lock_guard guard(lock_);
    abandoned_ = true;
    changed_.notify_all();
}

int WebSocketFanout::clients() const {
    std::lock_guard guard(lock_);
    return connected_;
}

bool WebSocketFanout::waitForClients(int count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return connected_ >= count; });
}

void WebSocketFanout::drainAndCloseAll() {
    for (const auto& session : sessions_) session->drainAndClose();
}

void WebSocketFanout::cutOffAll() {
    for (const auto& session : sessions_) session->cutOff();
}

bool WebSocketFanout::waitAllGone(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return connected_ == 0; });
}

bool WebSocketFanout::waitDrained(std::chrono::milliseconds grace) {
    std::unique_lock guard(lock_);
    if (changed_.wait_for(guard, grace, [&] { return connected_ == 0; })) return true;
    // Past the grace only the waited-for clients still taking documents go on: on a crowded
    // machine one may need longer than the grace for its queue, and it is to get every one.
    guard.unlock();
    cutOffOrdinary();
    guard.lock();
    for (;;) {
        if (connected_ == 0) return false;
        if (waited_.empty() || abandoned_) return false;
        std::vector<std::pair<WebSocketSession*, std::uint64_t>> before;
        for (WebSocketSession* session : waited_)
            before.emplace_back(session, session->record->sent);
        changed_.wait_for(guard, stallLimit, [&] { return connected_ == 0 || abandoned_; });
        std::vector<WebSocketSession*> stalled;
        for (const auto& [session, sent] : before) {
            if (waited_.count(session) != 0 && session->record->sent == sent) {
                session->waitedFor = false;
                waited_.erase(session);
                stalled.push_back(session);
            }
        }
        if (!stalled.empty()) {
            guard.unlock();
            cutOff(stalled);
            guard.lock();
        }
    }
}

void WebSocketFanout::cutOffOrdinary() {
    asio::post(io_, [this] {
        for (const auto& session : sessions_) {
            bool waitedFor = false;
            {
                std::lock_guard guard(lock_);
                waitedFor = session->waitedFor;
            }
            if (!waitedFor) session->cutOff();
        }
    });
}

void WebSocketFanout::cutOff(const std::vector<WebSocketSession*>& sessions) {
    // By address among those still there: a session may have ended and gone meanwhile.
    asio::post(io_, [this, sessions] {
        for (const auto& session : sessions_) {
            if (std::find(sessions.begin(), sessions.end(), session.get()) != sessions.end()) {
                session->cutOff();
            }
        }
    });
}

std::string WebSocketFanout::missedByWaitedFor() const {
    std::lock_guard guard(lock_);
    std::string lines;
    for (const auto& record : waitedForRecords_) {
        if (record->sent >= published_) continue;
        lines += "quorvel: waited-for client " + record->peer + " missed " +
                 std::to_string(published_ - record->sent) + " of " + std::to_string(published_) +
                 " documents\n";
    }
    return lines;
}

}  // namespace quorvel::host
