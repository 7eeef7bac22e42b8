/*
 * Serves HTTP files and two WebSocket streams from one acceptor. start() binds it, queues the
 * first accept and runs the io_context on one thread; each accepted socket gets an HttpSession,
 * which answers requests in turn until an upgrade hands the socket to a fan-out. Published
 * documents go to the fan-outs directly, while changes to the settings text and the closing of the
 * acceptor are posted to the server's thread. stop() drains both fan-outs, cuts off whoever is
 * left, then ends the loop and joins the thread.
 */
#include "stream_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <optional>
#include <thread>

#include "endpoint_text.h"
#include "http_files.h"
#include "status_line.h"
#include "websocket_fanout.h"

namespace quorvel::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto httpTimeout = std::chrono::seconds(30);
// Applied to the header and the body separately, so one request may reach 32 KiB in all.
constexpr std::size_t requestLimit = 16 * 1024;
// The kernel's share of a client's backlog; beyond it documents wait (and drop) in our queue.
constexpr int sendBufferBytes = 256 * 1024;
constexpr auto cutOffWait = std::chrono::seconds(2);
constexpr char streamPath[] = "/stream";
// The stream with the side messages too (see stream_server.h).
constexpr char sideStreamTarget[] = "/stream?sensors=1";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

}  // namespace

class StreamServer::Impl {
public:
    // The parameter has been moved from once the first member is built, hence this->options from
    // there on. The side queue is doubled because it holds documents and side messages together:
    // 128 places for the default clientQueue of 64.
    explicit Impl(StreamServerOptions options)
        : options(std::move(options)),
          fanout(io, this->options.clientQueue),
          sideFanout(io, 2 * this->options.clientQueue) {
        files.folder = this->options.viewerFolder;
        files.settingsJson = this->options.settingsJson;
        files.streamPath = streamPath;
        fanout.waitFor(this->options.waitFor);
    }

    void accept();
    Response fileResponse(const Request& request) const;

    const StreamServerOptions options;
    HttpFilesOptions files;
    // Declared above the acceptor, the timer and the fan-outs, which are built on it and must be
    // destroyed before it.
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    WebSocketFanout fanout;
    WebSocketFanout sideFanout;  // documents and side messages; never waited for
    std::thread thread;
    // Set in start() before the thread exists and left alone afterwards, so address() and port()
    // read them without a lock.
    std::string address;
    unsigned short port = 0;
};

// One HTTP connection: files of the viewer, until it asks for the stream.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(StreamServer::Impl& server, tcp::socket&& socket)
        : server_(server), stream_(std::move(socket)) {}

    // Begins one round of request and answer; onWrite calls it again for the next. The pending
    // handler's shared_from_this() keeps the session alive, so a step that starts no further
    // operation ends it.
    void read() {
        // A Beast parser takes a single message, so each request needs a new one. buffer_ is kept,
        // since it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(requestLimit);
        parser_->body_limit(requestLimit);
        // One deadline covers waiting for the request, reading it and writing the answer; the next
        // read() renews it.
        stream_.expires_after(httpTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::onRead, shared_from_this()));
    }

private:
    void onRead(beast::error_code error, std::size_t) {
        if (error) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        Request request = parser_->release();
        const std::string target(request.target());
        // The whole target must match. Any other upgrade request, or one that comes while the
        // fan-out is stopping, falls through to fileResponse() and is answered as plain HTTP.
        if (websocket::is_upgrade(request) && target == streamPath && !server_.fanout.stopping()) {
            server_.fanout.accept(stream_.release_socket(), std::move(request));
            return;
        }
        if (websocket::is_upgrade(request) && target == sideStreamTarget &&
            !server_.sideFanout.stopping()) {
            server_.sideFanout.accept(stream_.release_socket(), std::move(request));
            return;
        }
        respond(server_.fileResponse(request));
    }

    void respond(Response response) {
        // async_write refers to the message until it completes, so the member has to hold it.
        // need_eof() tells onWrite whether the connection must end after this answer.
        response_ = std::make_shared<Response>(std::move(response));
        http::async_write(stream_, *response_,
                          beast::bind_front_handler(&HttpSession::onWrite, shared_from_this(),
                                                    response_->need_eof()));
    }

    void onWrite(bool last, beast::error_code error, std::size_t) {
        if (error) return;
        if (last) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        read();
    }

    StreamServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_;
};

void StreamServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        // Closing the acceptor in stop() completes the pending accept with an error; without this
        // test that would be taken for a failure and start the retry timer.
        if (!acceptor.is_open()) return;
        if (error) {
            // Out of descriptors, for instance: try again a little later rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(100));
            // Cancelling the timer completes the wait with an error, and then no new accept is
            // begun.
            acceptRetry.async_wait([this](beast::error_code waited) {
                if (!waited) accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(asio::socket_base::send_buffer_size(sendBufferBytes), ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(*this, std::move(socket))->read();
        accept();
    });
}

Response StreamServer::Impl::fileResponse(const Request& request) const {
    const HttpReply reply =
        httpFileReply(std::string(request.method_string()), std::string(request.target()), files);
    Response response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::server, "quorvel");
    response.result(static_cast<http::status>(reply.status));
    if (reply.getOnly) response.set(http::field::allow, "GET");
    response.set(http::field::content_type, reply.contentType);
    if (reply.noCache) response.set(http::field::cache_control, "no-cache");
    response.body() = reply.body;
    // Derives the Content-Length from the body, so it comes after the body is set.
    response.prepare_payload();
    return response;
}

StreamServer::StreamServer(StreamServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

StreamServer::~StreamServer() { stop(std::chrono::milliseconds(0)); }

bool StreamServer::start(std::string& error) {
    Impl& impl = *impl_;
    const std::string where = impl.options.bind + ":" + std::to_string(impl.options.port);
    beast::error_code problem;
    tcp::resolver resolver(impl.io);
    const auto found =
        resolver.resolve(impl.options.bind, std::to_string(impl.options.port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, problem);
    if (problem || found.empty()) {
        error = "cannot listen on " + where + ": " + (problem ? problem.message() : "no address");
        return false;
    }
    // Just the first address found is used, even if the name resolves to several.
    const tcp::endpoint endpoint = found.begin()->endpoint();
    impl.acceptor.open(endpoint.protocol(), problem);
    // Each step runs only if the one before it succeeded, so problem keeps the first failure.
    if (!problem) impl.acceptor.set_option(asio::socket_base::reuse_address(true), problem);
    if (!problem) impl.acceptor.bind(endpoint, problem);
    if (!problem) impl.acceptor.listen(asio::socket_base::max_listen_connections, problem);
    if (problem) {
        error = "cannot listen on " + endpointText(endpoint) + ": " + problem.message();
        return false;
    }
    // Asked of the socket rather than the options, because port 0 lets the system choose.
    const tcp::endpoint bound = impl.acceptor.local_endpoint();
    impl.address = endpointText(bound);
    impl.port = bound.port();
    // Must precede the thread: run() returns as soon as it has no work, so without a pending
    // accept the loop could end at once.
    impl.accept();
    impl.thread = std::thread([&impl] {
        // An exception leaving the thread function would terminate the whole program.
        try {
            impl.io.run();
        } catch (const std::exception& failure) {
            say(std::string("the stream server stopped: ") + failure.what());
        }
    });
    return true;
}

std::string StreamServer::address() const { return impl_->address; }

unsigned short StreamServer::port() const { return impl_->port; }

void StreamServer::publish(const std::string& document) {
    impl_->fanout.publish(document);
    if (impl_->sideFanout.clients() > 0) impl_->sideFanout.publish(document);
}

void StreamServer::setSettingsJson(std::string json) {
    Impl* impl = impl_.get();
    // The files are read on the server's thread.
    asio::post(impl->io, [impl, json = std::move(json)]() mutable {
        impl->files.settingsJson = std::move(json);
    });
}

void StreamServer::publishSideMessage(const std::string& message) {
    impl_->sideFanout.publish(message);
}

int StreamServer::sideClients() const { return impl_->sideFanout.clients(); }

void StreamServer::abandon() {
    impl_->fanout.abandon();
    impl_->sideFanout.abandon();
}

int StreamServer::clients() const { return impl_->fanout.clients() + impl_->sideFanout.clients(); }

bool StreamServer::waitForClients(int count, std::chrono::milliseconds timeout) {
    // Counts the clients of /stream alone, whereas clients() adds those of the side stream.
    return impl_->fanout.waitForClients(count, timeout);
}

void StreamServer::stop(std::chrono::milliseconds grace, bool waitedForMayTakeLonger) {
    Impl* impl = impl_.get();
    // Covers a server that never started and a second call, such as the destructor's after an
    // explicit stop().
    if (!impl->thread.joinable()) return;
    // Set before draining so that onRead hands over no new clients meanwhile.
    impl->fanout.setStopping();
    impl->sideFanout.setStopping();
    // Posted after every document published so far, so each client gets those first.
    asio::post(impl->io, [impl] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->acceptRetry.cancel();
        impl->fanout.drainAndCloseAll();
        impl->sideFanout.drainAndCloseAll();
    });
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // A waited-for client still taking its documents keeps them coming past the grace, unless
    // the run was interrupted: then everyone has the grace and no more.
    const bool drained = grace.count() == 0 || !waitedForMayTakeLonger
                             ? impl->fanout.waitAllGone(grace)
                             : impl->fanout.waitDrained(grace);
    // Both fan-outs share one grace: if the first uses 3 s of 5 s, the side stream gets the
    // remaining 2 s. A longer first wait makes this negative, and it is then raised to 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!drained || !impl->sideFanout.waitAllGone(std::max(left, std::chrono::milliseconds(0)))) {
        asio::post(impl->io, [impl] {
            impl->fanout.cutOffAll();
            impl->sideFanout.cutOffAll();
        });
        // The cut-off runs on the server's thread, so it gets time to finish before io.stop(),
        // after which handlers still queued are not run.
        impl->fanout.waitAllGone(cutOffWait);
        impl->sideFanout.waitAllGone(cutOffWait);
    }
    impl->io.stop();
    impl->thread.join();
}

std::string StreamServer::missedByWaitedFor() const { return impl_->fanout.missedByWaitedFor(); }

}  // namespace quorvel::host
