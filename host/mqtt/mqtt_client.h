// One connection to an MQTT broker (MQTT 5, libmosquitto) that never holds up its caller:
// publish() writes the message to the connection's socket on the caller's thread, as far as
// the socket takes it without waiting, and returns (the network thread writes the rest when the
// socket can take it). Received messages go to the receiver on the network thread, as they
// arrive; what the receiver publishes there is written at once too. The network thread
// connects, reconnects with back-off when the broker goes away, and on every connect publishes
// the retained "online" status and subscribes; the broker publishes the retained last will when
// the connection is lost. While there is no connection, messages wait in a bounded queue; past
// its limit the oldest are dropped, and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;

namespace quorvel::mqtt {

using UserProperties = std::vector<std::pair<std::string, std::string>>;

struct Message {
    std::string topic;
    std::string payload;
    UserProperties properties;
    bool retain = false;
};

// mqtt://[USER@]HOST[:PORT] (1883 by default), mqtts://[USER@]HOST[:PORT] (TLS, 8883 by
// default) or [USER@]HOST[:PORT]; the user name may hold %XX escapes (%40 for '@'). An address
// with a password (USER:PASSWORD@) is refused: a command line is there for every user of the
// computer to read. false with error saying what is wrong (the password never in it).
struct BrokerAddress {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string user;       // empty: no login
    bool password = false;  // refused because it carries a password
};
bool parseBrokerUrl(const std::string& url, BrokerAddress& address, std::string& error);

// How the client logs in to the broker and checks it, beside the address.
struct Access {
    std::string password;  // for the address's user; never shown or logged
    std::string caFile;    // mqtts://: the CA certificates (PEM) to trust; empty: the system's
    // Told (on the network thread) when the broker refuses the login or the TLS handshake
    // fails; once, and again only when the reason changes or after a connection. The client
    // keeps trying, with its back-off.
    std::function<void(const std::string& problem)> onRefused;
};

struct ClientOptions {
    std::string url;
    std::string clientId;
    Message will;    // retained, sent by the broker when the connection is lost
    Message online;  // retained, published on every connect; empty topic: none
    std::vector<std::string> subscriptions;  // this client's own messages are not received
    std::size_t queueLimit = 64;             // messages kept while there is no connection
    int keepAliveSeconds = 5;
    Access access;
};

class Client {
public:
    using Receiver = std::function<void(Message&&)>;

    // Checks the URL and starts the network thread (which connects in the background). Null with
    // error only for a bad URL, when libmosquitto cannot make a client, or when the TLS it asks
    // for cannot be set up (no TLS in this build, an unreadable CA file).
    static std::unique_ptr<Client> start(ClientOptions options, Receiver receiver,
                                         std::string& error);
    ~Client();

    // Sends a message, QoS 0: at once when connected, else queued (oldest dropped past the limit).
    void publish(Message message);
    // Replaces the online status (published now if connected, and on every later connect).
    void setOnline(Message online);

    bool connected() const { return connected_; }
    // Waits until connected, up to timeout.
    bool waitConnected(std::chrono::milliseconds timeout);
    std::int64_t sent() const { return sent_; }
    std::int64_t dropped() const { return dropped_; }
    std::int64_t connects() const { return connects_; }
    // Why there is no connection: the last attempt's reason, kept while the next one is made;
    // empty while connected, and before the first attempt has failed.
    std::string lastProblem() const;

    // Publishes the will's payload as the retained status (a clean goodbye), sends what is queued
    // while connected, within patience, and disconnects. Idempotent.
    void stop(std::chrono::milliseconds patience);

private:
    Client(ClientOptions options, Receiver receiver, const BrokerAddress& address);
    std::string secure(const BrokerAddress& address);
    void noteFailedConnect(int rc, int failure);
    void run();
    // One turn of the network thread: waits up to timeout for the socket (without io_), then
    // reads, writes what waits and keeps the connection alive (under io_), and greets the
    // broker when it has just accepted the connection. libmosquitto's result; errno in failure.
    int step(std::chrono::milliseconds timeout, int& failure);
    void greet();
    bool sendNow(const Message& message, int qos);
    void deliverArrived();
    std::string failureText(const char* what, int rc, int failure) const;
    static void onConnect(mosquitto*, void* self, int rc, int flags, const void* properties);

    ClientOptions options_;
    Receiver receiver_;
    std::string host_;
    int port_ = 1883;
    std::string user_;
    std::string setupError_;      // what stopped the login or TLS being set up
    std::string tlsError_;        // the TLS library's last complaint (under lock_)
    std::string attemptProblem_;  // why the connect under way failed (network thread only)
    std::string lastRefusal_;     // told to access.onRefused, and when (network thread only)
    std::int64_t refusalConnects_ = 0;
    std::atomic<int> refusal_{0};  // the broker's reason code when it refused a connect
    mosquitto* handle_ = nullptr;

    // Every call into libmosquitto on the connection, from any thread: writes come from the
    // publishing threads, while only the network thread reads, connects and closes the socket
    // (so no write goes to a socket being closed). Never held while waiting for the socket.
    // libmosquitto's callbacks run inside it and call nothing of libmosquitto's, nor take a
    // lock of ours: their locks are then always taken in the order a write takes them.
    std::mutex io_;
    mutable std::mutex lock_;  // taken inside io_ when both are held
    std::condition_variable changed_;
    std::deque<Message> queue_;
    bool stopping_ = false;
    std::string problem_;
    std::atomic<bool> connected_{false};
    std::atomic<std::int64_t> sent_{0};
    std::atomic<std::int64_t> dropped_{0};
    std::atomic<std::int64_t> connects_{0};
    std::thread network_;
    std::vector<Message> arrived_;  // on the network thread only
    std::optional<int> answer_;     // the broker's answer to the connect, on the network thread
};

}  // namespace quorvel::mqtt
