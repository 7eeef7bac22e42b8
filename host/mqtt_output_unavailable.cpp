// Builds without libmosquitto (the Windows cross build): --mqtt says it is not there.
#include "mqtt_output.h"

namespace quorvel::host {

std::string settingsJson(const TrackOptions&) { return "{}"; }

// Accepts any text, so that a caller checking its options first still gets to connect() and its
// message giving the real reason.
std::string checkBrokerUrl(const std::string&) { return {}; }
std::string checkSensorName(const std::string&) { return {}; }

std::string defaultSensorName() { return "sensor"; }

MqttOutput::MqttOutput(std::shared_ptr<mqtt::SensorPublisher> publisher)
    : publisher_(std::move(publisher)) {}
MqttOutput::~MqttOutput() = default;

std::unique_ptr<MqttOutput> MqttOutput::connect(const std::string&, const std::string&,
                                                const std::string&, const BrokerLogin&,
                                                std::string& error) {
    error = "--mqtt is not available in this build (it was built without libmosquitto)";
    return nullptr;
}

// Never reached, since connect() makes no object and the constructor is private; the class still
// needs its overrides defined to link.
void MqttOutput::write(const Document&) {}

std::string MqttOutput::finish() { return {}; }

}  // namespace quorvel::host
