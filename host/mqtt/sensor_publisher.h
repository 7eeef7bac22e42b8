// `--mqtt URL [--sensor-id NAME]`: every delivered document, unchanged, to
// quorvel/<sensor>/frames (QoS 0), with user properties:
//   sequence                 1, 2, ... per process
//   capture-monotonic-us     when the library delivered it, steady clock, microseconds
//   capture-wall-us          the same on the wall clock (microseconds since 1970)
//   delivery-monotonic-us    when it was handed to the connection, steady clock
//   delivery-wall-us         the same on the wall clock
//   settings                 the run's settings as JSON, e.g.
//   {"world":false,"mirror":true,"tpose":false}
//   basis                    the run's root basis once the library set it, {"x":..,"z":..}
// and a retained quorvel/<sensor>/status, {"sensor":..,"state":"online"|"offline","settings":..},
// "offline" being the connection's last will.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "mqtt_client.h"

namespace quorvel::mqtt {

std::string framesTopic(const std::string& sensor);
std::string statusTopic(const std::string& sensor);
// The default sensor name: the host name, made safe for a topic level.
std::string defaultSensorId();
// Letters, digits, '-', '_' and '.' only (no topic separators or wildcards), and not "fused".
bool validSensorId(const std::string& name);

// This process's id, so that client ids differ between the programs of one machine.
long processId();

// Microseconds on the steady and the wall clock, as the properties carry them.
std::int64_t monotonicMicroseconds();
std::int64_t wallMicroseconds();

class SensorPublisher {
public:
    // Null with error for a bad URL or sensor name; an unreachable broker is no error (it is
    // retried in the background).
    static std::unique_ptr<SensorPublisher> start(const std::string& url, const std::string& sensor,
                                                  const std::string& settingsJson,
                                                  std::string& error, std::size_t queueLimit = 64,
                                                  Access access = {});
    // One document; capture times are when the library delivered it.
    void publish(const std::string& document, std::int64_t captureMonotonicUs,
                 std::int64_t captureWallUs);
    // The root basis carried from now on (JSON; empty: none).
    void setBasis(std::string basisJson) { basis_ = std::move(basisJson); }
    // Ends the connection (status offline) and returns a line for standard error when
    // documents could not be sent, else empty.
    std::string finish();

    const Client& client() const { return *client_; }

private:
    SensorPublisher() = default;
    std::string sensor_;
    std::string settings_;
    std::string basis_;
    std::int64_t sequence_ = 0;
    std::unique_ptr<Client> client_;
};

}  // namespace quorvel::mqtt
