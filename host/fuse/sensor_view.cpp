/*
 * Keeps, per sensor name, what its documents' properties said about its camera, and builds from
 * that and the session's snapshots the JSON the viewer draws. Properties are noted as each
 * document arrives, before its placement is asked for, so the session gets the placement that
 * belongs to that document. The message of a moment reads the same map and also writes to it,
 * keeping each sensor's latest floor plane. There is no lock here: the fuse command makes these
 * calls under its session lock.
 */
#include "sensor_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "body_names.h"

namespace quorvel::fuse {
namespace {

using fusion::RigidTransform;

// Millimetres are plenty for drawing; to_chars, as a moment of many bodies has thousands.
void appendNumber(std::string& out, double value) {
    // JSON has no NaN or infinity, and to_chars would write them as bare words that break the
    // whole message.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[48];
    // Rounds to three decimals, so 1.23456 is written as 1.235. No terminating zero is written;
    // the end is the returned pointer.
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    out.append(text, written.ptr);
}

void appendVector(std::string& out, const Eigen::Vector3d& v) {
    out += '[';
    appendNumber(out, v.x());
    out += ',';
    appendNumber(out, v.y());
    out += ',';
    appendNumber(out, v.z());
    out += ']';
}

// A name is letters, digits, '-', '_' and '.' (the topic level it came from); escaped anyway.
void appendString(std::string& out, const std::string& text) { out += nlohmann::json(text).dump(); }

}  // namespace

std::string SensorView::viewerSettings(const std::string& reference) const {
    nlohmann::json settings = nlohmann::json::object();
    const auto found = placements_.find(reference);
    if (found != placements_.end()) {
        // With exceptions turned off, text that is not JSON gives a discarded value, which is no
        // object, so the settings stay empty.
        const auto said = nlohmann::json::parse(found->second.settings, nullptr, false);
        if (said.is_object()) settings = said;
    }
    // Set after the sensor's own settings are copied, so these two win over keys of the same name.
    settings["fused"] = true;
    settings["sensors"] = true;
    return settings.dump();
}

std::optional<DocumentPlacement> SensorView::placement(const std::string& sensor) const {
    const auto found = placements_.find(sensor);
    if (found == placements_.end() || !found->second.basisKnown) return std::nullopt;
    return found->second.document;
}

bool SensorView::noteProperties(
    const std::string& sensor, const std::vector<std::pair<std::string, std::string>>& properties) {
    Placement& placement = placements_[sensor];
    bool changed = false;
    for (const auto& [key, value] : properties) {
        // Compared as raw text, so settings repeated with each document are parsed once. New text
        // counts as a change even if it is no object; world and mirror then keep their earlier
        // values.
        if (key == "settings" && value != placement.settings) {
            placement.settings = value;
            changed = true;
            const auto settings = nlohmann::json::parse(value, nullptr, false);
            if (settings.is_object()) {
                placement.document.world = settings.value("world", false);
                placement.document.mirror = settings.value("mirror", true);
            }
        } else if (key == "basis" && value != placement.basisText) {
            placement.basisText = value;
            const auto basis = nlohmann::json::parse(value, nullptr, false);
            // A malformed basis makes the camera unplaceable again: no placement and no pose until
            // a good text comes.
            placement.basisKnown = basis.is_object() && basis.contains("x") &&
                                   basis.contains("z") && basis["x"].is_number() &&
                                   basis["z"].is_number();
            if (placement.basisKnown) {
                placement.document.basisX = basis["x"].get<double>();
                placement.document.basisZ = basis["z"].get<double>();
            }
        }
    }
    // A new basis alone gives false, as the viewer's settings don't contain it.
    return changed;
}

std::string SensorView::message(int frame, const std::vector<SensorSnapshot>& sensors) {
    std::string out =
        "{\"type\":\"sensors\",\"frame\":" + std::to_string(frame) + ",\"reference\":";
    appendString(out, sensors.empty() ? std::string() : sensors.front().name);
    out += ",\"sensors\":[";
    bool firstSensor = true;
    for (const SensorSnapshot& sensor : sensors) {
        if (!firstSensor) out += ',';
        firstSensor = false;
        out += "{\"name\":";
        appendString(out, sensor.name);
        out += ",\"state\":";
        appendString(out, sensor.state);
        Placement& placement = placements_[sensor.name];
        if (sensor.frame != nullptr) {
            // Kept for later moments, so a world-space sensor that gives no frame in one can still
            // have its pose.
            placement.floor = sensor.frame->floorClipPlane;
            placement.floorKnown = true;
        }
        // Without a transform nothing can be put in the reference frame, so the entry ends after
        // name and state.
        if (!sensor.toReference) {
            out += '}';
            continue;
        }
        const RigidTransform& transform = *sensor.toReference;
        if (placement.basisKnown && (!placement.document.world || placement.floorKnown)) {
            // A point of the camera's own space as its documents give it, in the reference
            // frame.
            const auto placed = [&](const Eigen::Vector3d& camera) {
                return transform.apply(documentPoint(placement.document, placement.floor, camera));
            };
            const Eigen::Vector3d position = placed(Eigen::Vector3d::Zero());
            Eigen::Matrix3d axes;
            for (int a = 0; a < 3; ++a) {
                // Subtracting the placed origin leaves a direction without the translation. If the
                // origin lands on (1,2,0) and the unit x point on (1,2,1), column 0 is (0,0,1).
                const Eigen::Vector3d axis = placed(Eigen::Vector3d::Unit(a)) - position;
                axes.col(a) = axis.normalized();
            }
            out += ",\"pose\":{\"position\":";
            appendVector(out, position);
            out += ",\"rotation\":[";
            for (int r = 0; r < 3; ++r) {
                if (r > 0) out += ',';
                // The columns are the axes but the JSON lists rows; the transpose makes each row
                // the column vector appendVector takes.
                appendVector(out, axes.row(r).transpose());
            }
            out += "]}";
        }
        out += ",\"bodies\":[";
        if (sensor.frame != nullptr) {
            bool firstBody = true;
            for (const fusion::Body& body : sensor.frame->bodies) {
                if (!firstBody) out += ',';
                firstBody = false;
                out += "{\"id\":" + std::to_string(static_cast<std::int64_t>(body.id)) +
                       ",\"joints\":{";
                for (int j = 0; j < fusion::kJointCount; ++j) {
                    if (j > 0) out += ',';
                    const fusion::Joint& joint = body.joints[static_cast<std::size_t>(j)];
                    // Joints are already in the sensor's document space, so they need the
                    // transform only, unlike camera points, which go through documentPoint first.
                    const Eigen::Vector3d at = transform.apply(joint.position);
                    out += '"';
                    out += host::kJointNames[j];
                    out += "\":{\"location\":{\"x\":";
                    appendNumber(out, at.x());
                    out += ",\"y\":";
                    appendNumber(out, at.y());
                    out += ",\"z\":";
                    appendNumber(out, at.z());
                    out += "},\"state\":\"";
                    // Clamped to stay inside the three names: -1 reads as 0, and 5 as 2.
                    out += host::kStateNames[std::clamp(joint.state, 0, 2)];
                    out += "\"}";
                }
                out += "}}";
            }
        }
        out += "]}";
    }
    out += "]}";
    return out;
}

}  // namespace quorvel::fuse
