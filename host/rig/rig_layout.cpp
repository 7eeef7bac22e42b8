#include "rig_layout.h"

#include <cmath>
#include <random>
#include <string>
#include <utility>

namespace quorvel::rig {

std::vector<VirtualSensor> placeSensors(int count, double radius, std::uint64_t seed) {
    constexpr double kPi = 3.14159265358979323846;
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<VirtualSensor> sensors;
    for (int i = 0; i < count; ++i) {
        const double around = (45.0 + 360.0 * i / count) * kPi / 180.0;
        SensorPose pose;
        pose.position = Eigen::Vector3d(radius * std::sin(around), 0.7 + 0.6 * unit(random),
                                        radius * std::cos(around));
        // Looking back at the middle, give or take a few degrees.
        pose.yawDegrees =
            std::fmod(around * 180.0 / kPi + 180.0 + (unit(random) - 0.5) * 10.0, 360.0);
        // Tilted so that the middle of the space at 1 m height is in the middle of the view.
        pose.tiltDegrees =
            std::atan2(pose.position.y() - 1.0, radius) * 180.0 / kPi + (unit(random) - 0.5) * 4.0;
        const double clockOffsetMs = std::floor(unit(random) * 150.0);
        // Built in two steps: GCC 12 warns, wrongly, of an overlapping copy in "s" + number.
        std::string name = "s";
        name += std::to_string(i + 1);
        sensors.emplace_back(std::move(name), pose, random(), clockOffsetMs);
    }
    return sensors;
}

}  // namespace quorvel::rig
