#include "mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#else
#include <poll.h>

#include <signal.h>
#endif

namespace quorvel::mqtt {
namespace {

// What a failed call of libmosquitto's (MOSQ_ERR_ERRNO) said through errno. On Windows a
// socket's failure is a Winsock code there (WSAGetLastError), which the C library cannot name.
std::string errnoText(int code) {
#ifdef _WIN32
    if (code >= WSABASEERR) {
        char* text = nullptr;
        const DWORD length = FormatMessageA(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
        std::string message = length > 0 ? std::string(text, length) : std::string();
        LocalFree(text);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.'))
            message.pop_back();
        if (!message.empty()) return message;
        return "Winsock error " + std::to_string(code);
    }
#endif
    return std::strerror(code);
}

#ifdef _WIN32
constexpr short kReadable = POLLRDNORM;
constexpr short kWritable = POLLWRNORM;
#else
constexpr short kReadable = POLLIN;
constexpr short kWritable = POLLOUT;
#endif

// Waits up to timeout for the socket to have something to read (or to have ended or failed:
// the read says which), or room to write when asked; true when there is something to read.
bool waitForSocket(int socket, bool write, std::chrono::milliseconds timeout) {
#ifdef _WIN32
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
#else
    pollfd entry{};
    entry.fd = socket;
#endif
    entry.events = static_cast<short>(kReadable | (write ? kWritable : 0));
#ifdef _WIN32
    const int ready = WSAPoll(&entry, 1, static_cast<int>(timeout.count()));
#else
    const int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
#endif
    return ready > 0 && (entry.revents & (kReadable | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// libmosquitto keeps global state (the socket layer); it is set up once per process.
struct Library {
    Library() {
        mosquitto_lib_init();
#ifdef SIGPIPE
        // Publishing threads write to the socket themselves: a broker that has gone away must
        // make the write fail (and the message wait for the reconnect), not end the process.
        // A handler the program set is left alone.
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            signal(SIGPIPE, SIG_IGN);
#endif
    }
    ~Library() { mosquitto_lib_cleanup(); }
};
void ensureLibrary() { static Library library; }

mosquitto_property* propertiesOf(const UserProperties& properties) {
    mosquitto_property* list = nullptr;
    for (const auto& [name, value] : properties) {
        mosquitto_property_add_string_pair(&list, MQTT_PROP_USER_PROPERTY, name.c_str(),
                                           value.c_str());
    }
    return list;
}

UserProperties readProperties(const mosquitto_property* list) {
    UserProperties properties;
    bool skipFirst = false;
    for (const mosquitto_property* at = list; at != nullptr;) {
        char* name = nullptr;
        char* value = nullptr;
        at = mosquitto_property_read_string_pair(at, MQTT_PROP_USER_PROPERTY, &name, &value,
                                                 skipFirst);
        if (at == nullptr) break;
        properties.emplace_back(name ? name : "", value ? value : "");
        std::free(name);
        std::free(value);
        skipFirst = true;
    }
    return properties;
}

}  // namespace

namespace {

// The user name with its %XX escapes decoded; false if an escape is broken.
bool decodeUser(const std::string& text, std::string& user) {
    user.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            user += text[i];
            continue;
        }
        int value = 0;
        if (i + 2 >= text.size()) return false;
        const auto [end, problem] =
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (problem != std::errc() || end != text.data() + i + 3) return false;
        user += static_cast<char>(value);
        i += 2;
    }
    return true;
}

}  // namespace

bool parseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error) {
    address = BrokerAddress();
    std::string rest = url;
    std::string scheme;
    for (const char* known : {"mqtt://", "mqtts://"}) {
        if (rest.rfind(known, 0) == 0) scheme = known;
    }
    if (!scheme.empty()) {
        rest = rest.substr(scheme.size());
        address.tls = scheme == "mqtts://";
    } else if (rest.find("://") != std::string::npos) {
        error = "'" + url + "' is neither an mqtt:// nor an mqtts:// address";
        return false;
    }
    address.port = address.tls ? 8883 : 1883;
    const auto at = rest.rfind('@');
    if (at != std::string::npos) {
        const std::string login = rest.substr(0, at);
        const auto colon = login.find(':');
        if (colon != std::string::npos) {
            // Shown without what follows the colon.
            address.password = true;
            error = "'" + scheme + login.substr(0, colon) + ":****@" + rest.substr(at + 1) +
                    "' carries a password, which is not taken in the address (every user of "
                    "this computer can read a command line)";
            return false;
        }
        if (!decodeUser(login, address.user) || address.user.empty()) {
            error = "'" + url + "' has no user name, or a broken %XX escape in it, before the @";
            return false;
        }
        rest = rest.substr(at + 1);
    }
    // From here on the address holds no password: it may be shown.
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string portText;
    std::string& host = address.host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            error = "'" + url + "' has no closing ] after the IPv6 address";
            return false;
        }
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                error = "'" + url + "' has something other than :PORT after the address";
                return false;
            }
            portText = rest.substr(close + 2);
        }
    } else {
        const auto colon = rest.rfind(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) portText = rest.substr(colon + 1);
    }
    if (host.empty()) {
        error = "'" + url + "' names no broker host";
        return false;
    }
    if (!portText.empty() || rest.find(':') != std::string::npos) {
        int value = 0;
        const auto [end, problem] =
            std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (problem != std::errc() || end != portText.data() + portText.size() || value < 1 ||
            value > 65535) {
            error = "'" + url + "' has no port number from 1 to 65535 after the colon";
            return false;
        }
        address.port = value;
    }
    return true;
}

// The login and TLS, set before the first connect; what went wrong, else empty.
std::string Client::secure(const BrokerAddress& address) {
    // The broker's refusal, by its reason code (kept for noteFailedConnect). Called inside
    // libmosquitto's read: it only records.
    mosquitto_connect_callback_set(handle_, [](mosquitto*, void* self, int rc) {
        if (rc != 0) static_cast<Client*>(self)->refusal_ = rc;
    });
    if (!user_.empty()) {
        const std::string& password = options_.access.password;
        if (mosquitto_username_pw_set(handle_, user_.c_str(),
                                      password.empty() ? nullptr : password.c_str()) !=
            MOSQ_ERR_SUCCESS)
            return "the user name '" + user_ + "' cannot be used for the login";
    }
    const std::string& caFile = options_.access.caFile;
    if (!address.tls) {
        return caFile.empty() ? std::string()
                              : "a CA file is for mqtts:// addresses (TLS), and '" + options_.url +
                                    "' is not one";
    }
    // The server's certificate is checked against the CAs, and its names against the host
    // name connected to (libmosquitto's default, never turned off here).
    const int rc =
        mosquitto_tls_set(handle_, caFile.empty() ? nullptr : caFile.c_str(),
                          caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_NOT_SUPPORTED)
        return "TLS is not available in this build (its MQTT library has none): mqtts:// "
               "cannot be used";
    if (rc != MOSQ_ERR_SUCCESS) return "cannot read the CA file '" + caFile + "'";
    // Why a handshake failed comes only through the log (OpenSSL's reason, last word).
    mosquitto_log_callback_set(handle_, [](mosquitto*, void* self, int level, const char* text) {
        const std::string line = text ? text : "";
        if ((level & MOSQ_LOG_ERR) == 0 || line.rfind("OpenSSL Error", 0) != 0) return;
        Client* client = static_cast<Client*>(self);
        std::lock_guard<std::mutex> hold(client->lock_);
        client->tlsError_ = line.substr(line.rfind(':') + 1);
    });
    return {};
}

// After a connect that did not come about (rc: the last loop's result, failure: its errno):
// says why in the attempt's problem, and tells a refused login or failed TLS handshake once.
void Client::noteFailedConnect(int rc, int failure) {
    std::string told;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (attemptProblem_.empty() && rc == MOSQ_ERR_ERRNO)
            attemptProblem_ = "cannot reach the broker at " + host_ + ":" + std::to_string(port_) +
                              ": " + errnoText(failure);
        const int refusal = refusal_.exchange(0);
        if (refusal != 0) {
            const std::string where = host_ + ":" + std::to_string(port_);
            attemptProblem_ =
                user_.empty() ? "the broker at " + where +
                                    " refused the connection: " + mosquitto_reason_string(refusal) +
                                    (refusal == MQTT_RC_NOT_AUTHORIZED ||
                                             refusal == MQTT_RC_BAD_USERNAME_OR_PASSWORD
                                         ? " (it may want a login: USER@ in the address)"
                                         : "")
                              : "the broker at " + where + " refused the login as '" + user_ +
                                    "': " + mosquitto_reason_string(refusal);
        }
        if (attemptProblem_.empty() && rc == MOSQ_ERR_TLS) {
            const std::string reason = tlsError_.empty() ? "the handshake failed" : tlsError_;
            attemptProblem_ =
                "TLS with the broker at " + host_ + ":" + std::to_string(port_) +
                " failed: " + reason + " (" +
                (options_.access.caFile.empty()
                     ? std::string("is its certificate signed by a CA this computer trusts")
                     : "is its certificate signed by the CA in '" + options_.access.caFile + "'") +
                ", for the host name '" + host_ + "'?)";
            tlsError_.clear();
        }
        if (refusal == 0 && rc != MOSQ_ERR_TLS) return;
        told = attemptProblem_;
    }
    // Once, until the reason changes or a connection came about meanwhile.
    if (told.empty() || (told == lastRefusal_ && connects_ == refusalConnects_)) return;
    lastRefusal_ = told;
    refusalConnects_ = connects_;
    if (options_.access.onRefused) options_.access.onRefused(told);
}

std::unique_ptr<Client> Client::start(ClientOptions options, Receiver receiver,
                                      std::string& error) {
    BrokerAddress address;
    if (!parseBrokerUrl(options.url, address, error)) return nullptr;
    ensureLibrary();
    std::unique_ptr<Client> client(new Client(std::move(options), std::move(receiver), address));
    if (client->handle_ == nullptr || !client->setupError_.empty()) {
        error = client->handle_ == nullptr ? "cannot make an MQTT client (libmosquitto)"
                                           : client->setupError_;
        return nullptr;
    }
    client->network_ = std::thread([raw = client.get()] { raw->run(); });
    return client;
}

Client::Client(ClientOptions options, Receiver receiver, const BrokerAddress& address)
    : options_(std::move(options)),
      receiver_(std::move(receiver)),
      host_(address.host),
      port_(address.port),
      user_(address.user) {
    handle_ =
        mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
    if (handle_ == nullptr) return;
    mosquitto_int_option(handle_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Not libmosquitto's threaded mode (but while connecting, see run()), where a publish from
    // another thread only queues the packet and wakes the network thread to write it (a thread
    // hand-over per message, which on a busy machine can wait milliseconds to be scheduled): a
    // publish writes its packet on the caller's thread, under io_. libmosquitto still writes a byte
    // to a socket pair of its own on every publish, for a mosquitto_loop that would be waiting;
    // nothing waits on it here, and once its buffer is full those writes fail, which libmosquitto
    // ignores. Documents are small and come at a frame rate: each goes out at once, not held back
    // for the previous one's acknowledgement (Nagle's algorithm costs up to 40 ms a hop).
    mosquitto_int_option(handle_, MOSQ_OPT_TCP_NODELAY, 1);
    setupError_ = secure(address);
    if (!options_.will.topic.empty()) {
        mosquitto_property* properties = propertiesOf(options_.will.properties);
        mosquitto_will_set_v5(handle_, options_.will.topic.c_str(),
                              static_cast<int>(options_.will.payload.size()),
                              options_.will.payload.data(), 1, true, properties);
        // On success libmosquitto owns the properties.
    }
    mosquitto_connect_v5_callback_set(handle_, [](mosquitto* m, void* self, int rc, int flags,
                                                  const mosquitto_property* properties) {
        onConnect(m, self, rc, flags, properties);
    });
    mosquitto_disconnect_v5_callback_set(
        handle_, [](mosquitto*, void* self, int, const mosquitto_property*) {
            static_cast<Client*>(self)->connected_ = false;
        });
    mosquitto_message_v5_callback_set(
        handle_, [](mosquitto*, void* self, const mosquitto_message* message,
                    const mosquitto_property* properties) {
            Client* client = static_cast<Client*>(self);
            if (!client->receiver_) return;
            // Kept for the receiver, which is called once libmosquitto's loop step is over (see
            // deliverArrived), on this thread, outside libmosquitto's own locks.
            Message& received = client->arrived_.emplace_back();
            received.topic = message->topic ? message->topic : "";
            received.payload.assign(static_cast<const char*>(message->payload),
                                    static_cast<std::size_t>(message->payloadlen));
            received.properties = readProperties(properties);
            received.retain = message->retain;
        });
}

// Called inside libmosquitto's read, with its callback lock held: it only records the answer.
// The network thread subscribes and publishes the status once the read has returned (see step),
// since a publish from here would take libmosquitto's message lock inside its callback lock,
// the reverse of the order a publishing thread's write takes them in.
void Client::onConnect(mosquitto*, void* self, int rc, int, const void*) {
    static_cast<Client*>(self)->answer_ = rc;
}

// io_ is held, on the network thread, just after the broker accepted the connection.
void Client::greet() {
    // Connected: from here packets are written at once, on the thread that sends them.
    mosquitto_threaded_set(handle_, false);
    // Never given back what this client publishes itself (fuse reads every sensor's frames,
    // and would otherwise be sent its own fused ones too: a copy the broker writes, and this
    // thread reads, just as the fused document is on its way to its readers).
    for (const std::string& topic : options_.subscriptions) {
        mosquitto_subscribe_v5(handle_, nullptr, topic.c_str(), 0, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    }
    Message online;
    {
        std::lock_guard<std::mutex> hold(lock_);
        online = options_.online;
        problem_.clear();
    }
    // Before anything a publishing thread writes: they write only once connected_ is set.
    if (!online.topic.empty()) sendNow(online, 1);
    std::lock_guard<std::mutex> hold(lock_);
    connected_ = true;
    ++connects_;
    changed_.notify_all();
}

// io_ is held. The packet is written at once, as far as the socket takes it without waiting;
// the network thread writes the rest when the socket has room.
bool Client::sendNow(const Message& message, int qos) {
    mosquitto_property* properties = propertiesOf(message.properties);
    const int rc = mosquitto_publish_v5(handle_, nullptr, message.topic.c_str(),
                                        static_cast<int>(message.payload.size()),
                                        message.payload.data(), qos, message.retain, properties);
    mosquitto_property_free_all(&properties);
    if (rc == MOSQ_ERR_SUCCESS) {
        ++sent_;
        return true;
    }
    return false;
}

void Client::deliverArrived() {
    while (!arrived_.empty()) {
        std::vector<Message> batch;
        batch.swap(arrived_);
        for (Message& message : batch) receiver_(std::move(message));
    }
}

void Client::publish(Message message) {
    if (connected_) {
        // Written on this thread, unless older messages still wait for the network thread.
        std::unique_lock<std::mutex> hold(lock_);
        if (queue_.empty()) {
            hold.unlock();
            std::lock_guard<std::mutex> io(io_);
            if (connected_ && sendNow(message, 0)) return;
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(message));
    while (queue_.size() > options_.queueLimit) {
        queue_.pop_front();
        ++dropped_;
    }
    changed_.notify_all();
}

void Client::setOnline(Message online) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        options_.online = online;
    }
    std::lock_guard<std::mutex> io(io_);
    if (connected_) sendNow(online, 1);
}

bool Client::waitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, timeout, [this] { return connected_.load(); });
}

std::string Client::lastProblem() const {
    std::lock_guard<std::mutex> hold(lock_);
    return problem_;
}

std::string Client::failureText(const char* what, int rc, int failure) const {
    return std::string(what) + host_ + ":" + std::to_string(port_) + ": " +
           (rc == MOSQ_ERR_ERRNO ? errnoText(failure) : mosquitto_strerror(rc));
}

int Client::step(std::chrono::milliseconds timeout, int& failure) {
    int socket = -1;
    bool wantWrite = false;
    {
        std::lock_guard<std::mutex> io(io_);
        socket = mosquitto_socket(handle_);
        wantWrite = mosquitto_want_write(handle_);
    }
    if (socket < 0) return MOSQ_ERR_NO_CONN;
    const bool readable = waitForSocket(socket, wantWrite, timeout);
    std::lock_guard<std::mutex> io(io_);
    int rc = readable ? mosquitto_loop_read(handle_, 1) : MOSQ_ERR_SUCCESS;
    failure = errno;
    if (answer_) {
        // The broker answered the connect during that read.
        const int answer = *answer_;
        answer_.reset();
        if (answer == 0 && rc == MOSQ_ERR_SUCCESS) {
            greet();
        } else if (answer != 0) {
            attemptProblem_ = std::string("the broker refused the connection: ") +
                              mosquitto_reason_string(answer);
        }
    }
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(handle_)) {
        rc = mosquitto_loop_write(handle_, 1);
        failure = errno;
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop_misc(handle_);
        failure = errno;
    }
    // Set here, under io_, so that no publishing thread writes once the socket may be closed.
    if (rc != MOSQ_ERR_SUCCESS) connected_ = false;
    return rc;
}

void Client::run() {
    auto backOff = std::chrono::milliseconds(100);
    bool everConnected = false;
    while (true) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (stopping_) break;
        }
        if (!connected_) {
            // (Re)connect without blocking: a broker host that does not answer would otherwise
            // hold this thread in connect() for minutes (and stop() with it). The TCP handshake
            // and the CONNACK both come through step() below, within its deadline.
            // Nothing else writes meanwhile (publish() queues while not connected).
            int rc = MOSQ_ERR_SUCCESS;
            int failure = 0;
            {
                std::lock_guard<std::mutex> io(io_);
                answer_.reset();
                // Until the broker has accepted, packets are only queued, and step() writes
                // them once the socket is connected: a write on a socket whose connect is still
                // under way fails on some systems (Wine's sockets), failing the connect.
                mosquitto_threaded_set(handle_, true);
                rc = everConnected
                         ? mosquitto_reconnect_async(handle_)
                         : mosquitto_connect_bind_async(handle_, host_.c_str(), port_,
                                                        options_.keepAliveSeconds, nullptr);
                failure = errno;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                {
                    std::unique_lock<std::mutex> hold(lock_);
                    problem_ = failureText("cannot reach the broker at ", rc, failure);
                    changed_.wait_for(hold, backOff, [this] { return stopping_; });
                }
                backOff = std::min(backOff * 2, std::chrono::milliseconds(2000));
                continue;
            }
            everConnected = true;
            // What went wrong in this attempt, if it goes wrong. Until then lastProblem() still
            // says why the last attempt failed: a connection that never comes about keeps its
            // reason while the client keeps trying, rather than losing it for every attempt.
            attemptProblem_.clear();
            // Wait for the broker's answer (a refusal sets a problem).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            int loop = MOSQ_ERR_SUCCESS;
            while (!connected_ && loop == MOSQ_ERR_SUCCESS &&
                   std::chrono::steady_clock::now() < deadline) {
                loop = step(std::chrono::milliseconds(50), failure);
                deliverArrived();
                std::lock_guard<std::mutex> hold(lock_);
                if (stopping_ || !attemptProblem_.empty()) break;
            }
            if (!connected_) noteFailedConnect(loop, failure);
            if (!connected_) {
                {
                    std::lock_guard<std::mutex> io(io_);
                    mosquitto_disconnect(handle_);
                }
                if (attemptProblem_.empty() && !stopping_)
                    attemptProblem_ =
                        loop != MOSQ_ERR_SUCCESS
                            ? failureText("cannot reach the broker at ", loop, failure)
                            : "the broker at " + host_ + ":" + std::to_string(port_) +
                                  " did not answer the connect";
                std::unique_lock<std::mutex> hold(lock_);
                // Stopped before this attempt came to anything: the last reason stands.
                if (!attemptProblem_.empty()) problem_ = attemptProblem_;
                changed_.wait_for(hold, backOff, [this] { return stopping_; });
                backOff = std::min(backOff * 2, std::chrono::milliseconds(2000));
                continue;
            }
            backOff = std::chrono::milliseconds(100);
        }
        // Whatever waited for the connection, oldest first. Taken from the queue under io_,
        // so that a publish that finds the queue empty writes after the last of them.
        while (connected_) {
            std::lock_guard<std::mutex> io(io_);
            Message next;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (queue_.empty()) break;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!connected_ || !sendNow(next, 0)) {
                std::lock_guard<std::mutex> hold(lock_);
                queue_.push_front(std::move(next));
                break;
            }
        }
        // Waits for the broker, and for room to write when a packet is not all written yet,
        // without holding io_ (publishing threads write meanwhile). A packet a publishing
        // thread could not write whole (the socket full) is finished by the next publish, or
        // here within the wait. What the receiver publishes while handling a message is
        // written at once, on this thread.
        int failure = 0;
        const int rc = step(std::chrono::milliseconds(100), failure);
        deliverArrived();
        if (rc != MOSQ_ERR_SUCCESS) {
            std::lock_guard<std::mutex> hold(lock_);
            problem_ = failureText("lost the broker at ", rc, failure);
        }
    }
}

void Client::stop(std::chrono::milliseconds patience) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_ && !network_.joinable()) return;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Let the network thread send what is queued while there is a connection.
    while (connected_ && std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (queue_.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (network_.joinable()) network_.join();
    {
        // What never reached the broker is dropped too.
        std::lock_guard<std::mutex> hold(lock_);
        dropped_ += static_cast<std::int64_t>(queue_.size());
        queue_.clear();
    }
    if (handle_ == nullptr) return;
    bool goodbye = false;
    {
        std::lock_guard<std::mutex> io(io_);
        if (connected_) {
            // A clean goodbye: the status says offline (as the will would), then the connection
            // closes with everything written. Publishing threads queue from here on.
            connected_ = false;
            goodbye = true;
            if (!options_.will.topic.empty()) {
                Message offline = options_.will;
                offline.retain = true;
                sendNow(offline, 1);
            }
        }
    }
    if (!goodbye) return;
    // The socket is waited on without io_, as on the network thread.
    const auto flush = [this](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            int socket = -1;
            {
                std::lock_guard<std::mutex> io(io_);
                if (!mosquitto_want_write(handle_)) return;
                socket = mosquitto_socket(handle_);
            }
            if (socket < 0) return;
            waitForSocket(socket, true, std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> io(io_);
            if (mosquitto_loop_write(handle_, 1) != MOSQ_ERR_SUCCESS) return;
        }
    };
    flush(20);
    {
        std::lock_guard<std::mutex> io(io_);
        mosquitto_disconnect(handle_);
    }
    flush(1);
}

Client::~Client() {
    stop(std::chrono::milliseconds(0));
    if (handle_ != nullptr) mosquitto_destroy(handle_);
}

}  // namespace quorvel::mqtt
