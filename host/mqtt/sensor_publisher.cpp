/*
 * Turns tracking documents into broker messages for one named sensor. start() checks the name,
 * builds the retained "offline" will and "online" status for the same topic, and starts the Client
 * that owns the connection. Each publish() then numbers and stamps a document and hands it to that
 * Client, which sends or queues it. finish() stops the Client and reports its drops. The sequence
 * number and basis are plain members without a lock, so callers must not run publish(), setBasis()
 * and finish() at the same time.
 */
#include "sensor_publisher.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>

#include <climits>
#endif

namespace quorvel::mqtt {
namespace {

// The computer's name (on Windows its NetBIOS name, as the system shows it), empty if unknown.
std::string hostName() {
#ifdef _WIN32
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // In: the buffer's size with its terminator. Out, on success: the name's length without it, so
    // the string takes exactly that many characters.
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
#else
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is withheld from the call and stays zero, so a name cut to fit is still
    // terminated.
    return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
#endif
}

}  // namespace

long processId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

std::string framesTopic(const std::string& sensor) { return "quorvel/" + sensor + "/frames"; }
std::string statusTopic(const std::string& sensor) { return "quorvel/" + sensor + "/status"; }

// The name goes unescaped into topics, the client id and the status JSON, so letting in '/', '+',
// '#', a quote or a backslash here would break those.
bool validSensorId(const std::string& name) {
    // "fused" is quorvel fuse's own topic level.
    if (name.empty() || name.size() > 64 || name == "fused") return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

std::string defaultSensorId() {
    std::string id;
    // Each byte is tested as a one-character name: "My PC#2" becomes "My_PC_2". The whole is
    // tested again below, so an empty host name, one over 64 bytes or "fused" gives "sensor".
    for (const char ch : hostName()) id += validSensorId(std::string(1, ch)) ? ch : '_';
    return validSensorId(id) ? id : "sensor";
}

// Good for differences only: the steady clock's zero point is unspecified, but it never jumps when
// the wall clock is set.
std::int64_t monotonicMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wallMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

std::string statusPayload(const std::string& sensor, const char* state,
                          const std::string& settings) {
    // settings goes in as raw JSON, so it must already be a complete value; an empty string would
    // make the payload invalid.
    return "{\"sensor\":\"" + sensor + "\",\"state\":\"" + state + "\",\"settings\":" + settings +
           "}";
}

}  // namespace

std::unique_ptr<SensorPublisher> SensorPublisher::start(const std::string& url,
                                                        const std::string& sensor,
                                                        const std::string& settingsJson,
                                                        std::string& error, std::size_t queueLimit,
                                                        Access access) {
    if (!validSensorId(sensor)) {
        error = "the sensor name '" + sensor +
                "' may hold only letters, digits, '-', '_' and '.', and is not \"fused\"";
        return nullptr;
    }
    std::unique_ptr<SensorPublisher> publisher(new SensorPublisher());
    publisher->sensor_ = sensor;
    publisher->settings_ = settingsJson;
    ClientOptions options;
    options.url = url;
    options.clientId = "quorvel-" + sensor + "-" + std::to_string(processId());
    // Will and online status share one retained topic, so the newer replaces the older and a late
    // subscriber sees only the current state.
    options.will = {statusTopic(sensor), statusPayload(sensor, "offline", settingsJson), {}, true};
    options.online = {statusTopic(sensor), statusPayload(sensor, "online", settingsJson), {}, true};
    options.queueLimit = queueLimit;
    options.access = std::move(access);
    // There is no receiver because no subscriptions are set: this connection only sends.
    publisher->client_ = Client::start(std::move(options), nullptr, error);
    if (!publisher->client_) return nullptr;
    return publisher;
}

void SensorPublisher::publish(const std::string& document, std::int64_t captureMonotonicUs,
                              std::int64_t captureWallUs) {
    Message message;
    message.topic = framesTopic(sensor_);
    message.payload = document;
    // The number is taken before the Client decides to send, queue or drop, so a dropped document
    // leaves a gap: 1, 2, 5 means 3 and 4 are missing. The delivery times are read here too, and
    // so exclude any wait in the queue.
    message.properties = {{"sequence", std::to_string(++sequence_)},
                          {"capture-monotonic-us", std::to_string(captureMonotonicUs)},
                          {"capture-wall-us", std::to_string(captureWallUs)},
                          {"delivery-monotonic-us", std::to_string(monotonicMicroseconds())},
                          {"delivery-wall-us", std::to_string(wallMicroseconds())},
                          {"settings", settings_}};
    if (!basis_.empty()) message.properties.emplace_back("basis", basis_);
    client_->publish(std::move(message));
}

std::string SensorPublisher::finish() {
    // Stopping comes first because it gives queued documents up to a second to leave; the drops
    // are counted after that.
    client_->stop(std::chrono::milliseconds(1000));
    if (client_->dropped() == 0) return {};
    return "quorvel: " + std::to_string(client_->dropped()) + " of " + std::to_string(sequence_) +
           " documents could not be sent to the broker (" +
           (client_->lastProblem().empty() ? std::string("no connection")
                                           : client_->lastProblem()) +
           ")\n";
}

}  // namespace quorvel::mqtt
