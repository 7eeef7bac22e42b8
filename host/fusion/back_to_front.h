// A sensor reads every body as if it faced the sensor, so a person facing away comes out back
// to front: left and right exchanged. The feet tell which way a person really faces (the foot
// joint lies ahead of the ankle), whatever the labels say, so this is decided in the frame the
// sensor gave the body in, along the line of sight from the sensor to the person.
#pragma once

#include <optional>

#include "skeleton.h"

namespace quorvel::fusion {

enum class Reading { facingSensor, backToFront, unknown };

// Feet are about 10 cm long: how far (metres, along the line of sight) they must point to tell
// the reading, and how far to tell it beyond doubt (a person side-on shows little of a foot in
// depth, and the noise of the joints can tip a short one either way).
constexpr double kFeetClear = 0.04;
constexpr double kFeetSure = 0.05;

// From the feet: pointing at the sensor (facingSensor), away from it (backToFront), or too
// little to tell (feet not seen, or the person side-on: less than `clear` along the line of
// sight). `sensor` is where the sensor is in the body's frame (SensorFrame::sensorPosition);
// when it is not known, the feet are read along the frame's +z (the sensor's axis in its
// own space).
Reading readingFromFeet(const Body& body, const std::optional<Eigen::Vector3d>& sensor,
                        double clear = kFeetClear);

// How far (metres) the feet point along the line of sight, as readingFromFeet reads them:
// below zero towards the sensor, above away from it; empty when no feet are seen.
std::optional<double> feetDepth(const Body& body, const std::optional<Eigen::Vector3d>& sensor);

// The reading that a depth from feetDepth tells, `clear` as for readingFromFeet.
Reading readingFromDepth(const std::optional<double>& depth, double clear = kFeetClear);

// Which labelling of body matches reference (same frame) better, comparing the limbs: true
// when the left-right exchanged body is clearly closer.
bool swappedMatchesBetter(const Body& body, const Body& reference);

}  // namespace quorvel::fusion
