#include "mqtt_output.h"

#include "library_basis.h"
#include "mqtt/sensor_publisher.h"

namespace quorvel::host {

std::string settingsJson(const TrackOptions& options) {
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    return std::string("{\"world\":") + flag(options.world) +
           ",\"mirror\":" + flag(!options.noMirror) + ",\"tpose\":" + flag(options.tPose) + "}";
}

std::string checkBrokerUrl(const std::string& text) {
    std::string host, error;
    int port = 0;
    return mqtt::parseBrokerUrl(text, host, port, error) ? std::string() : error;
}

std::string checkSensorName(const std::string& text) {
    return mqtt::validSensorId(text)
               ? std::string()
               : "'" + text +
                     "' may hold only letters, digits, '-', '_' and '.', and is not \"fused\"";
}

std::string defaultSensorName() { return mqtt::defaultSensorId(); }

MqttOutput::MqttOutput(std::shared_ptr<mqtt::SensorPublisher> publisher)
    : publisher_(std::move(publisher)) {}
MqttOutput::~MqttOutput() = default;

std::unique_ptr<MqttOutput> MqttOutput::connect(const std::string& url, const std::string& sensor,
                                                const std::string& settingsJson,
                                                std::string& error) {
    auto publisher = mqtt::SensorPublisher::start(url, sensor, settingsJson, error);
    if (!publisher) return nullptr;
    return std::unique_ptr<MqttOutput>(
        new MqttOutput(std::shared_ptr<mqtt::SensorPublisher>(std::move(publisher))));
}

void MqttOutput::write(const Document& document) {
    // The basis goes with the documents, so that fuse can place this sensor's camera.
    std::uint64_t version = 0;
    std::string basis = libraryBasisJson(version);
    if (version != basisVersion_) {
        basisVersion_ = version;
        publisher_->setBasis(std::move(basis));
    }
    // The writer thread takes each document moments after the library delivered it: that is the
    // capture time the properties carry.
    publisher_->publish(document.text(), mqtt::monotonicMicroseconds(), mqtt::wallMicroseconds());
}

std::string MqttOutput::finish() {
    if (finished_) return {};
    finished_ = true;
    return publisher_->finish();
}

}  // namespace quorvel::host
