// Frame documents on the fusing side: a sensor's document read into its bodies, and the fused
// people written as a document of the same format (the library's text, byte for byte in its
// layout and number format), so that everything that reads one sensor's documents reads fused
// ones.
#pragma once

#include <array>
#include <string>

#include "fusion/fusion_engine.h"
#include "fusion/skeleton.h"

namespace quorvel::fuse {

// Reads a document (as the library writes it, pretty or on one line). false with error saying
// what is wrong and where.
bool readFrameDocument(const std::string& text, fusion::SensorFrame& frame, std::string& error);

// Writes value as printf("%.3f") does ("null" when it is not finite) and returns the end;
// out needs kFixed3Room characters.
constexpr int kFixed3Room = 340;
char* writeFixed3(char* out, double value);

// The document of the fused people (at most six, those seen by the most sensors first), with
// the reference sensor's floor plane and camera height. Empty when there is no person.
std::string fusedDocument(const std::vector<fusion::FusedPerson>& people,
                          const std::array<double, 4>& floorClipPlane, double cameraHeight,
                          int frame);

}  // namespace quorvel::fuse
