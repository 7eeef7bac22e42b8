// The rig's files: one recording line per sensor frame (the recording format the simulated
// runtime plays), and a recording read back as the rig's scene.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "fusion/skeleton.h"
#include "rig_scene.h"

namespace quorvel::rig {

// One line of a recording, ending in a line feed.
std::string recordingLine(double timeMs, const std::array<double, 4>& floorClipPlane,
                          const std::vector<fusion::Body>& bodies);

// A recording's tracked bodies as the rig's scene: each frame's bodies moved from that
// recording's camera into floor-aligned space (y up from the floor its floor plane gives),
// centred horizontally on the middle of the space. Returns false with error saying what and
// where.
struct RecordedScene {
    std::vector<double> timesSeconds;
    std::vector<std::vector<ScenePerson>> frames;
};
bool loadRecordedScene(const std::string& path, RecordedScene& scene, std::string& error);

}  // namespace quorvel::rig
