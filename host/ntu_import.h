// Conversion of an NTU RGB+D `.skeleton` file (Kinect v2 body data) into a recording: one JSON
// line per frame, as the simulated runtime plays it.
#pragma once

#include <array>
#include <istream>
#include <optional>
#include <string>

namespace quorvel::host {

using FloorPlane = std::array<float, 4>;

// Reads the whole file from in (name is used in messages) and returns true with the recording
// in recording, or false with one message "name:line: what is wrong" in error. Without floor,
// the plane is level at the height of the lowest tracked foot joint of the file.
bool convertNtuSkeleton(std::istream& in, const std::string& name,
                        const std::optional<FloorPlane>& floor, std::string& recording,
                        std::string& error);

// Parses "x,y,z,w"; on failure returns nothing and sets error.
std::optional<FloorPlane> parseFloorPlane(const std::string& text, std::string& error);

}  // namespace quorvel::host
