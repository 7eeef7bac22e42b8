// What `quorvel fuse --serve` sends the viewers that ask for the sensors (/stream?sensors=1),
// beside each fused document: one JSON message per fused moment,
//
//   {"type":"sensors","frame":F,"reference":"s1","sensors":[
//     {"name":"s1","state":"reference",
//      "pose":{"position":[x,y,z],"rotation":[[..],[..],[..]]},
//      "bodies":[{"id":..,"joints":{"SpineBase":{"location":{"x":..,"y":..,"z":..},
//                                                "state":"Tracked"},..}},..]},
//     {"name":"s3","state":"calibrating"},..]}
//
// F is the frame of the fused document of the same moment (documents never have "type"). Every
// sensor fuse knows is listed with its state as the status topic says it; one that is placed in
// the reference frame (the reference, or calibrated) has its bodies of that moment moved into
// the reference frame, and its pose once its camera can be placed: the camera's position and
// the rotation whose columns are the camera's x, y and z axes (z the way it looks). Placing the
// camera takes the root basis its documents are measured from (the "basis" property that
// `track --mqtt` sends) and its settings (world space, mirror).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "document_placement.h"
#include "fuse_session.h"

namespace quorvel::fuse {

class SensorView {
public:
    // The user properties of a sensor's document, as it came: "settings" and "basis". True when
    // its settings changed.
    bool noteProperties(const std::string& sensor,
                        const std::vector<std::pair<std::string, std::string>>& properties);
    // The viewer's /settings.json: {"fused":true,"sensors":true} with the reference sensor's
    // settings once it said them (fused documents are in its space: "world" tells the viewer
    // whether to draw the floor).
    std::string viewerSettings(const std::string& reference) const;
    // How the sensor's documents have its camera, once its basis is known.
    std::optional<DocumentPlacement> placement(const std::string& sensor) const;

    // The message of one fused moment.
    std::string message(int frame, const std::vector<SensorSnapshot>& sensors);

private:
    struct Placement {
        std::string settings;  // as the property said it
        std::string basisText;
        DocumentPlacement document;
        bool basisKnown = false;
        std::array<double, 4> floor{};  // the last one seen (world space needs it)
        bool floorKnown = false;
    };
    std::map<std::string, Placement> placements_;
};

}  // namespace quorvel::fuse
