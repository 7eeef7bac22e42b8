#include "stream_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "status_line.h"

namespace quorvel::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto httpTimeout = std::chrono::seconds(30);
constexpr std::size_t requestLimit = 16 * 1024;
// The kernel's share of a client's backlog; beyond it documents wait (and drop) in our queue.
constexpr int sendBufferBytes = 256 * 1024;
// A client that answers no ping for this long is gone.
constexpr auto idleTimeout = std::chrono::seconds(20);
constexpr auto cutOffWait = std::chrono::seconds(2);
constexpr char streamPath[] = "/stream";

void say(const std::string& message) { writeError("quorvel: " + message + "\n"); }

std::string endpointText(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

const char* contentType(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".json") return "application/json";
  if (extension == ".png") return "image/png";
  if (extension == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// A request path naming a file inside the viewer folder: plain names, no dot segments.
bool isServablePath(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  bool segmentStart = true;
  for (std::size_t at = 1; at < path.size(); ++at) {
    const char c = path[at];
    if (c == '/') {
      if (segmentStart) return false;  // empty segment
      segmentStart = true;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain || (segmentStart && c == '.')) return false;
    segmentStart = false;
  }
  return !segmentStart;
}

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

}  // namespace

class WebSocketSession;

class StreamServer::Impl {
 public:
  explicit Impl(StreamServerOptions options) : options(std::move(options)) {}

  void accept();
  Response fileResponse(const Request& request) const;
  void add(const std::shared_ptr<WebSocketSession>& session);
  void remove(const std::shared_ptr<WebSocketSession>& session);

  const StreamServerOptions options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  std::thread thread;
  std::string address;
  unsigned short port = 0;
  std::atomic<bool> stopping{false};

  std::set<std::shared_ptr<WebSocketSession>> sessions;  // the server's thread only

  mutable std::mutex countLock;
  std::condition_variable countChanged;
  int connected = 0;
};

// One client of /stream: its queue of documents and the one write in flight.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(StreamServer::Impl& server, tcp::socket&& socket)
      : server_(server), ws_(std::move(socket)) {}

  void run(Request request) {
    request_ = std::move(request);
    beast::error_code ignored;
    peer_ = endpointText(beast::get_lowest_layer(ws_).socket().remote_endpoint(ignored));
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = idleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "quorvel"); }));
    ws_.text(true);
    ws_.read_message_max(64 * 1024);
    ws_.async_accept(request_, beast::bind_front_handler(&WebSocketSession::onAccept,
                                                          shared_from_this()));
  }

  void push(const std::shared_ptr<const std::string>& document) {
    if (!accepted_ || closing_) return;
    if (queue_.size() >= server_.options.clientQueue) {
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

 private:
  void onAccept(beast::error_code error) {
    if (error) return end(error);
    accepted_ = true;
    server_.add(shared_from_this());
    read();
    if (server_.stopping) drainAndClose();
  }

  // Reads (and ignores) what the client sends, so that pings, pongs and its close are seen.
  void read() {
    ws_.async_read(incoming_, beast::bind_front_handler(&WebSocketSession::onRead,
                                                        shared_from_this()));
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
    ws_.async_write(asio::buffer(*current_), beast::bind_front_handler(&WebSocketSession::onWrite,
                                                                         shared_from_this()));
  }

  void onWrite(beast::error_code error, std::size_t) {
    if (error) return end(error);
    writing_ = false;
    current_.reset();
    ++sent_;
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
    server_.remove(shared_from_this());
  }

  StreamServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  Request request_;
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

// One HTTP connection: files of the viewer, until it asks for the stream.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(StreamServer::Impl& server, tcp::socket&& socket)
      : server_(server), stream_(std::move(socket)) {}

  void read() {
    parser_.emplace();
    parser_->header_limit(requestLimit);
    parser_->body_limit(requestLimit);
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
    if (websocket::is_upgrade(request) && target == streamPath && !server_.stopping) {
      std::make_shared<WebSocketSession>(server_, stream_.release_socket())->run(std::move(request));
      return;
    }
    respond(server_.fileResponse(request));
  }

  void respond(Response response) {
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
    if (!acceptor.is_open()) return;
    if (error) {
      // Out of descriptors, for instance: try again a little later rather than spin.
      acceptRetry.expires_after(std::chrono::milliseconds(100));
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
  Response response;
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  response.set(http::field::server, "quorvel");
  const auto plain = [&](http::status status, const std::string& text) {
    response.result(status);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = text + "\n";
    response.prepare_payload();
    return response;
  };
  if (request.method() != http::verb::get) {
    response.set(http::field::allow, "GET");
    return plain(http::status::method_not_allowed, "only GET is served here");
  }
  std::string path(request.target());
  path = path.substr(0, path.find_first_of("?#"));
  if (path == streamPath) return plain(http::status::upgrade_required, "a WebSocket endpoint");
  if (path == "/settings.json") {
    response.result(http::status::ok);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::cache_control, "no-cache");
    response.body() = options.settingsJson;
    response.prepare_payload();
    return response;
  }
  if (path == "/") path = "/index.html";
  if (options.viewerFolder.empty() || !isServablePath(path)) {
    return plain(http::status::not_found, "not found");
  }
  std::ifstream file(options.viewerFolder + path, std::ios::binary);
  std::ostringstream contents;
  if (!file || !(contents << file.rdbuf())) return plain(http::status::not_found, "not found");
  response.result(http::status::ok);
  response.set(http::field::content_type, contentType(path));
  response.set(http::field::cache_control, "no-cache");
  response.body() = std::move(contents).str();
  response.prepare_payload();
  return response;
}

void StreamServer::Impl::add(const std::shared_ptr<WebSocketSession>& session) {
  sessions.insert(session);
  std::lock_guard guard(countLock);
  connected = static_cast<int>(sessions.size());
  countChanged.notify_all();
}

void StreamServer::Impl::remove(const std::shared_ptr<WebSocketSession>& session) {
  sessions.erase(session);
  std::lock_guard guard(countLock);
  connected = static_cast<int>(sessions.size());
  countChanged.notify_all();
}

StreamServer::StreamServer(StreamServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

StreamServer::~StreamServer() { stop(std::chrono::milliseconds(0)); }

bool StreamServer::start(std::string& error) {
  Impl& impl = *impl_;
  const std::string where = impl.options.bind + ":" + std::to_string(impl.options.port);
  beast::error_code problem;
  tcp::resolver resolver(impl.io);
  const auto found = resolver.resolve(impl.options.bind, std::to_string(impl.options.port),
                                      tcp::resolver::passive | tcp::resolver::numeric_service,
                                      problem);
  if (problem || found.empty()) {
    error = "cannot listen on " + where + ": " + (problem ? problem.message() : "no address");
    return false;
  }
  const tcp::endpoint endpoint = found.begin()->endpoint();
  impl.acceptor.open(endpoint.protocol(), problem);
  if (!problem) impl.acceptor.set_option(asio::socket_base::reuse_address(true), problem);
  if (!problem) impl.acceptor.bind(endpoint, problem);
  if (!problem) impl.acceptor.listen(asio::socket_base::max_listen_connections, problem);
  if (problem) {
    error = "cannot listen on " + endpointText(endpoint) + ": " + problem.message();
    return false;
  }
  const tcp::endpoint bound = impl.acceptor.local_endpoint();
  impl.address = endpointText(bound);
  impl.port = bound.port();
  impl.accept();
  impl.thread = std::thread([&impl] {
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
  if (impl_->stopping) return;
  auto shared = std::make_shared<const std::string>(document);
  Impl* impl = impl_.get();
  asio::post(impl->io, [impl, shared] {
    for (const auto& session : impl->sessions) session->push(shared);
  });
}

int StreamServer::clients() const {
  std::lock_guard guard(impl_->countLock);
  return impl_->connected;
}

bool StreamServer::waitForClients(int count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(impl_->countLock);
  return impl_->countChanged.wait_for(guard, timeout, [&] { return impl_->connected >= count; });
}

void StreamServer::stop(std::chrono::milliseconds grace) {
  Impl* impl = impl_.get();
  if (!impl->thread.joinable()) return;
  impl->stopping = true;
  // Posted after every document published so far, so each client gets those first.
  asio::post(impl->io, [impl] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->acceptRetry.cancel();
    for (const auto& session : impl->sessions) session->drainAndClose();
  });
  const auto allGone = [impl] { return impl->connected == 0; };
  {
    std::unique_lock guard(impl->countLock);
    impl->countChanged.wait_for(guard, grace, allGone);
  }
  asio::post(impl->io, [impl] {
    for (const auto& session : impl->sessions) session->cutOff();
  });
  {
    std::unique_lock guard(impl->countLock);
    impl->countChanged.wait_for(guard, cutOffWait, allGone);
  }
  impl->io.stop();
  impl->thread.join();
}

}  // namespace quorvel::host
