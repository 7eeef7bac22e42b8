#include "frame_documents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <simdjson.h>

#include "body_names.h"

namespace quorvel::fuse {
namespace {

using namespace fusion;

using host::kHandNames;
using host::kJointNames;
using host::kStateNames;
static_assert(kJointCount == host::kBodyJoints);

int indexIn(const char* const* names, int count, const std::string& name) {
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

// %.3f as the library writes it; a value that is not finite as null.
void appendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", value);
    out += text;
}

}  // namespace

bool readFrameDocument(const std::string& text, SensorFrame& frame, std::string& error) {
    // simdjson's DOM: a document of six bodies (about 25 kB) parses in tens of microseconds,
    // which keeps fusion's delay short. One parser per thread, reused.
    thread_local simdjson::dom::parser parser;
    auto fail = [&](const std::string& what) {
        error = what;
        return false;
    };
    simdjson::dom::element document;
    if (const auto code = parser.parse(text).get(document); code != simdjson::SUCCESS) {
        return fail(std::string("not JSON: ") + simdjson::error_message(code));
    }
    simdjson::dom::object root;
    if (document.get_object().get(root) != simdjson::SUCCESS)
        return fail("the document is not a JSON object");
    // A number, or NaN for null (a value that was not finite).
    auto number = [](simdjson::dom::object object, const char* key, double& value) {
        simdjson::dom::element element;
        if (object.at_key(key).get(element) != simdjson::SUCCESS) return false;
        if (element.is_null()) {
            value = std::nan("");
            return true;
        }
        return element.get_double().get(value) == simdjson::SUCCESS;
    };
    SensorFrame read;
    simdjson::dom::object plane;
    if (root.at_key("floorClipPlane").get_object().get(plane) != simdjson::SUCCESS ||
        !number(plane, "x", read.floorClipPlane[0]) ||
        !number(plane, "y", read.floorClipPlane[1]) ||
        !number(plane, "z", read.floorClipPlane[2]) ||
        !number(plane, "w", read.floorClipPlane[3])) {
        return fail("\"floorClipPlane\" is not an object of four numbers x, y, z, w");
    }
    if (!number(root, "cameraHeight", read.cameraHeight))
        return fail("\"cameraHeight\" is not a number");
    simdjson::dom::array bodies;
    if (root.at_key("bodies").get_array().get(bodies) != simdjson::SUCCESS)
        return fail("\"bodies\" is not an array");
    std::size_t b = 0;
    for (simdjson::dom::element bodyElement : bodies) {
        const std::string where = "body " + std::to_string(b++);
        simdjson::dom::object body;
        if (bodyElement.get_object().get(body) != simdjson::SUCCESS)
            return fail(where + " is not an object");
        Body parsed;
        simdjson::dom::element id;
        if (body.at_key("id").get(id) != simdjson::SUCCESS) return fail(where + ": no \"id\"");
        std::int64_t signedId = 0;
        std::uint64_t unsignedId = 0;
        if (id.get_int64().get(signedId) == simdjson::SUCCESS) {
            parsed.id = static_cast<std::uint64_t>(signedId);
        } else if (id.get_uint64().get(unsignedId) == simdjson::SUCCESS) {
            parsed.id = unsignedId;
        } else {
            return fail(where + ": \"id\" is not an integer");
        }
        simdjson::dom::object joints;
        if (body.at_key("joints").get_object().get(joints) != simdjson::SUCCESS ||
            joints.size() != kJointCount) {
            return fail(where + ": \"joints\" must hold the 25 joints");
        }
        for (auto [key, value] : joints) {
            const std::string name(key);
            const int k = indexIn(kJointNames, kJointCount, name);
            if (k < 0) return fail(where + ": unknown joint \"" + name + "\"");
            const std::string at = where + " " + name;
            simdjson::dom::object joint, location, rotation;
            std::string_view stateName;
            if (value.get_object().get(joint) != simdjson::SUCCESS ||
                joint.at_key("state").get_string().get(stateName) != simdjson::SUCCESS ||
                joint.at_key("location").get_object().get(location) != simdjson::SUCCESS ||
                joint.at_key("rotation").get_object().get(rotation) != simdjson::SUCCESS) {
                return fail(at + ": needs \"state\", \"location\" and \"rotation\"");
            }
            int state = indexIn(kStateNames, 3, std::string(stateName));
            // The library writes "Unknown" for a state outside its table: not usable.
            if (state < 0 && stateName == "Unknown") state = notTracked;
            if (state < 0) return fail(at + ": unknown state \"" + std::string(stateName) + "\"");
            double x, y, z, qx, qy, qz, qw;
            if (!number(location, "x", x) || !number(location, "y", y) ||
                !number(location, "z", z)) {
                return fail(at + ": \"location\" is not three numbers x, y, z");
            }
            if (!number(rotation, "x", qx) || !number(rotation, "y", qy) ||
                !number(rotation, "z", qz) || !number(rotation, "w", qw)) {
                return fail(at + ": \"rotation\" is not four numbers x, y, z, w");
            }
            parsed.joints[k].position = Eigen::Vector3d(x, y, z);
            parsed.joints[k].state = parsed.joints[k].position.allFinite() ? state : notTracked;
            parsed.rotations[k] = Eigen::Quaterniond(qw, qx, qy, qz);
        }
        simdjson::dom::object hands;
        std::string_view left, right;
        if (body.at_key("hands").get_object().get(hands) != simdjson::SUCCESS ||
            hands.at_key("left").get_string().get(left) != simdjson::SUCCESS ||
            hands.at_key("right").get_string().get(right) != simdjson::SUCCESS) {
            return fail(where + ": \"hands\" needs \"left\" and \"right\"");
        }
        parsed.handLeft = std::max(0, indexIn(kHandNames, 5, std::string(left)));
        parsed.handRight = std::max(0, indexIn(kHandNames, 5, std::string(right)));
        read.bodies.push_back(std::move(parsed));
    }
    frame = std::move(read);
    return true;
}

std::string fusedDocument(const std::vector<FusedPerson>& peopleIn,
                          const std::array<double, 4>& floor, double cameraHeight, int frame) {
    if (peopleIn.empty()) return {};
    std::vector<const FusedPerson*> people;
    for (const FusedPerson& person : peopleIn) people.push_back(&person);
    // At most six bodies, as from one sensor: those most sensors see.
    std::stable_sort(people.begin(), people.end(), [](const FusedPerson* a, const FusedPerson* b) {
        return a->sensors.size() > b->sensors.size();
    });
    if (people.size() > 6) people.resize(6);
    std::stable_sort(people.begin(), people.end(), [](const FusedPerson* a, const FusedPerson* b) {
        return a->body.id < b->body.id;
    });

    std::string out;
    out.reserve(6000 * people.size());
    out += "{\n\"floorClipPlane\": {\"x\":";
    appendNumber(out, floor[0]);
    out += ",\"y\":";
    appendNumber(out, floor[1]);
    out += ",\"z\":";
    appendNumber(out, floor[2]);
    out += ",\"w\":";
    appendNumber(out, floor[3]);
    out += "}, \"cameraHeight\": ";
    appendNumber(out, cameraHeight);
    out += ",\n\"frame\": " + std::to_string(frame) + ",\n\"bodies\": [";
    for (std::size_t b = 0; b < people.size(); ++b) {
        const Body& body = people[b]->body;
        if (b) out += ",";
        out += "\n\t{\n\t\"id\": " + std::to_string(static_cast<std::int64_t>(body.id)) +
               ",\n\t\"joints\": {";
        for (int k = 0; k < kJointCount; ++k) {
            if (k) out += ",";
            out += "\n\t\t\"";
            out += kJointNames[k];
            out += "\": {\n\t\t\t\"state\": \"";
            out += kStateNames[std::clamp(body.joints[k].state, 0, 2)];
            out += "\",\n\t\t\t\"location\": {\"x\":";
            appendNumber(out, body.joints[k].position.x());
            out += ",\"y\":";
            appendNumber(out, body.joints[k].position.y());
            out += ",\"z\":";
            appendNumber(out, body.joints[k].position.z());
            out += "},\n\t\t\t\"rotation\": {\"x\":";
            const Eigen::Quaterniond& q = body.rotations[k];
            appendNumber(out, q.x());
            out += ",\"y\":";
            appendNumber(out, q.y());
            out += ",\"z\":";
            appendNumber(out, q.z());
            out += ",\"w\":";
            appendNumber(out, q.w());
            out += "}\n\t\t}";
        }
        out += "\n\t},\n\t\"hands\": {\n\t\t\"left\": \"";
        out += kHandNames[std::clamp(body.handLeft, 0, 4)];
        out += "\",\n\t\t\"right\": \"";
        out += kHandNames[std::clamp(body.handRight, 0, 4)];
        out += "\"\n\t}\n}";
    }
    out += "\n]\n}\n";
    return out;
}

}  // namespace quorvel::fuse
