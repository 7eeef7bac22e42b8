// `--mqtt URL [--sensor-id NAME]` (track and serve): every document, unchanged, to the broker
// as quorvel/<sensor>/frames, with the sequence number, capture and delivery times and the
// settings as user properties, and the retained quorvel/<sensor>/status (mqtt/sensor_publisher.h).
// Publishing never holds up the pipeline: while the broker is away the newest documents wait
// in a bounded queue, the oldest being dropped and counted (said at the end).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mqtt/mqtt_client.h"
#include "output.h"
#include "track_command.h"

namespace quorvel::mqtt {
class SensorPublisher;
}

namespace quorvel::host {

// The run's settings as the status and the properties carry them.
std::string settingsJson(const TrackOptions& options);
// Empty when text is a broker address (mqtt://HOST[:PORT]) or a sensor name that --mqtt and
// --sensor-id accept, else what is wrong with it.
std::string checkBrokerUrl(const std::string& text);
std::string checkSensorName(const std::string& text);
// The sensor's name when --sensor-id is not given: the host name, made safe for a topic.
std::string defaultSensorName();

// The login and TLS options beside --mqtt's address (--mqtt-password-file, --mqtt-ca-file).
struct BrokerLogin {
    std::string passwordFile;  // the password on its first line; empty: QUORVEL_MQTT_PASSWORD
    std::string caFile;
};
// The environment variable that holds the password when no file is named.
inline constexpr const char* kPasswordVariable = "QUORVEL_MQTT_PASSWORD";
// The password and CA file for url's login, and what to say on standard error when the broker
// refuses it; false with error when the password file cannot be read or is named without a
// user in the address.
bool brokerAccess(const std::string& url, const BrokerLogin& login, mqtt::Access& access,
                  std::string& error);

class MqttOutput : public Output {
public:
    // Null with error for a bad URL or sensor name; a broker that cannot be reached yet is no
    // error (it is tried again in the background).
    static std::unique_ptr<MqttOutput> connect(const std::string& url, const std::string& sensor,
                                               const std::string& settingsJson,
                                               const BrokerLogin& login, std::string& error);
    ~MqttOutput() override;
    void write(const Document& document) override;
    std::string finish() override;

private:
    explicit MqttOutput(std::shared_ptr<mqtt::SensorPublisher> publisher);
    std::shared_ptr<mqtt::SensorPublisher> publisher_;
    bool finished_ = false;
    std::uint64_t basisVersion_ = 0;
};

}  // namespace quorvel::host
