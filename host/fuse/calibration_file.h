// The calibration file: each sensor's transform into the reference sensor's frame, as JSON
//   {"reference": "s1",
//    "sensors": {"s2": {"rotation": [[...],[...],[...]], "translation": [x,y,z],
//                       "rmseMm": 12.3, "frames": 240}, ...}}
// written whenever a calibration is accepted or refined, read at start.
#pragma once

#include <map>
#include <string>

#include "fusion/rigid_fit.h"

namespace quorvel::fuse {

struct SavedCalibration {
    fusion::RigidTransform transform;
    double rmse = 0.0;  // metres
    int frames = 0;
};

struct CalibrationFile {
    std::string reference;
    std::map<std::string, SavedCalibration> sensors;
};

// false with error saying what and where; a missing file is reported as such (missing).
bool readCalibrationFile(const std::string& path, CalibrationFile& file, std::string& error,
                         bool& missing);
// Written to a temporary file beside path and renamed over it, so a reader never sees half.
bool writeCalibrationFile(const std::string& path, const CalibrationFile& file, std::string& error);

}  // namespace quorvel::fuse
