// The run's root basis as the library says it ("Root bone XZ basis set (meters) - X: .., Z: .."
// on its standard output): every location of the run is measured horizontally from it, so a
// program that places a sensor's camera in the sensor's documents needs it (quorvel fuse,
// drawing each sensor where it stands). LibraryOutput passes every line it forwards here;
// --mqtt publishes the latest basis with each document.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::host {

// Looks for the basis line in lines (one or more whole lines) and keeps its values.
void noteLibraryLines(const std::string& lines);

// The latest basis as JSON ({"x":..,"z":..}, metres as the library wrote them), empty before
// the first; version counts the changes, so that a caller copies it only when it changed.
std::string libraryBasisJson(std::uint64_t& version);

}  // namespace quorvel::host
