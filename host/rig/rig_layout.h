// Where the rig's sensors stand: evenly around the middle of the space, each looking back at
// it, at varied heights and tilts, turned a few degrees off, with clock offsets, all drawn
// from the seed (so that a seed always gives the same rig).
#pragma once

#include <cstdint>
#include <vector>

#include "virtual_sensor.h"

namespace quorvel::rig {

std::vector<VirtualSensor> placeSensors(int count, double radius, std::uint64_t seed);

}  // namespace quorvel::rig
