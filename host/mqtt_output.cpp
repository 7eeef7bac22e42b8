/*
 * Connects the program's document output to a sensor's MQTT publisher. The check functions test
 * command-line values and return what is wrong, or an empty string. connect() works out the login,
 * starts the publisher and wraps it; write() then passes on each document, preceded by the root
 * basis when that has changed. finish() closes the connection and returns the publisher's closing
 * line once.
 */
#include "mqtt_output.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "library_basis.h"
#include "mqtt/sensor_publisher.h"
#include "utf8_path.h"

namespace quorvel::host {

std::string settingsJson(const TrackOptions& options) {
    const auto flag = [](bool on) { return on ? "true" : "false"; };
    // The option is negative and the JSON positive, hence the inversion: noMirror false gives
    // "mirror":true.
    return std::string("{\"world\":") + flag(options.world) +
           ",\"mirror\":" + flag(!options.noMirror) + ",\"tpose\":" + flag(options.tPose) + "}";
}

std::string checkBrokerUrl(const std::string& text) {
    mqtt::BrokerAddress address;
    std::string error;
    if (mqtt::parseBrokerUrl(text, address, error)) return {};
    // The parser sets this flag although it fails, which tells a refused password from other bad
    // addresses; only then does the advice help.
    if (address.password)
        error += ": give it in the " + std::string(kPasswordVariable) +
                 " environment variable, or on the first line of a file named by "
                 "--mqtt-password-file";
    return error;
}

bool brokerAccess(const std::string& url, const BrokerLogin& login, mqtt::Access& access,
                  std::string& error) {
    mqtt::BrokerAddress address;
    if (!mqtt::parseBrokerUrl(url, address, error)) return false;
    // Clears whatever the caller's object held, so no earlier password survives when none is set
    // below.
    access = mqtt::Access();
    access.caFile = login.caFile;
    // A named file wins: the environment variable is then not looked at, even when the file fails.
    if (!login.passwordFile.empty()) {
        if (address.user.empty()) {
            error = "--mqtt-password-file is for a login, and '" + url +
                    "' names no user (mqtt://USER@HOST)";
            return false;
        }
        std::ifstream file(pathOf(login.passwordFile), std::ios::binary);
        std::string line;
        // A last line without a newline still counts, while a file with no bytes fails here. A
        // file holding only a newline reads as an empty line and is caught further down.
        if (!file || !std::getline(file, line)) {
            error = "cannot read the password from '" + login.passwordFile + "'";
            return false;
        }
        // Binary mode keeps the '\r' of a CRLF file: "secret\r\n" is read as "secret\r" and
        // becomes "secret". Spaces are kept as part of the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            error =
                "the first line of '" + login.passwordFile + "' is empty: it holds the password";
            return false;
        }
        access.password = line;
    } else if (const char* value = std::getenv(kPasswordVariable); value != nullptr) {
        if (!address.user.empty()) {
            access.password = value;
        } else {
            // Not an error (the variable may be set for other runs), but a login was meant, and
            // the broker would otherwise refuse an anonymous one with no word of why.
            std::fprintf(stderr,
                         "quorvel: %s is set, but '%s' names no user (mqtt://USER@HOST): "
                         "connecting without a login\n",
                         kPasswordVariable, url.c_str());
        }
    }
    // Said as it happens, once: tracking goes on and the connection is tried again.
    access.onRefused = [](const std::string& problem) {
        // Runs on the client's network thread and captures nothing, so it depends on no object
        // that could be gone by then.
        std::fprintf(stderr, "quorvel: %s; trying again in the background\n", problem.c_str());
    };
    return true;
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
                                                const BrokerLogin& login, std::string& error) {
    mqtt::Access access;
    // Comes first so that a bad address or password file ends the attempt before a network thread
    // exists.
    if (!brokerAccess(url, login, access, error)) return nullptr;
    auto publisher =
        mqtt::SensorPublisher::start(url, sensor, settingsJson, error, 64, std::move(access));
    if (!publisher) return nullptr;
    return std::unique_ptr<MqttOutput>(
        new MqttOutput(std::shared_ptr<mqtt::SensorPublisher>(std::move(publisher))));
}

void MqttOutput::write(const Document& document) {
    // The basis goes with the documents, so that fuse can place this sensor's camera.
    std::uint64_t version = 0;
    std::string basis = libraryBasisJson(version);
    // Both versions start at 0, so nothing is set until the library reports another. Going from 0
    // to 1 sets the basis once, before this document is published, so this document already
    // carries it; later ones at version 1 skip the step.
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
    // Set before the call, so a second finish() neither stops the client again nor repeats the
    // line about drops.
    finished_ = true;
    return publisher_->finish();
}

}  // namespace quorvel::host
