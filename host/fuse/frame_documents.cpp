#include "frame_documents.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <simdjson.h>

#include "body_names.h"

namespace quorvel::fuse {
namespace {

using namespace fusion;

using host::kHandNames;
using host::kJointNames;
using host::kStateNames;
static_assert(kJointCount == host::kBodyJoints);

int indexIn(const char* const* names, int count, std::string_view name) {
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

}  // namespace

// What printf("%.3f") writes, without printf (a fused document has over a thousand numbers,
// and printf's exact decimal expansion of each was most of the time it took to write).
// value * 1000 in double is within a few ulps of the exact product, so rounding it gives the
// exact value rounded to three places unless it lies at a hair's breadth from a half: those,
// and values too large for the fast path, go to std::to_chars, which is exact.
char* writeFixed3(char* out, double value) {
    if (!std::isfinite(value)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    const double scaled = std::fabs(value) * 1000.0;
    const double whole = std::floor(scaled);
    if (!(scaled < 1e15) || std::fabs(scaled - whole - 0.5) < 1e-6) {
        return std::to_chars(out, out + kFixed3Room, value, std::chars_format::fixed, 3).ptr;
    }
    auto thousandths = static_cast<std::uint64_t>(scaled - whole > 0.5 ? whole + 1.0 : whole);
    // printf writes the sign of a negative value that rounds to zero too ("-0.000").
    if (std::signbit(value)) *out++ = '-';
    const std::uint64_t integer = thousandths / 1000;
    const auto fraction = static_cast<unsigned>(thousandths % 1000);
    if (integer < 10) {
        *out++ = static_cast<char>('0' + integer);
    } else {
        out = std::to_chars(out, out + 20, integer).ptr;
    }
    out[0] = '.';
    out[1] = static_cast<char>('0' + fraction / 100);
    std::memcpy(out + 2, kDigitPairs + 2 * (fraction % 100), 2);
    return out + 4;
}

namespace {

void appendNumber(std::string& out, double value) {
    char text[kFixed3Room];
    out.append(text, writeFixed3(text, value));
}

}  // namespace

// x, y, z (and w) of a location or rotation, each a number or null (NaN, a value that was not
// finite); false unless every one of `names` is there.
bool readComponents(simdjson::dom::object object, std::string_view names, double* values) {
    unsigned seen = 0;
    for (auto [key, element] : object) {
        if (key.size() != 1) continue;
        const auto slot = names.find(key[0]);
        if (slot == std::string_view::npos) continue;
        double& value = values[slot];
        if (element.is_null()) {
            value = std::nan("");
        } else if (element.get_double().get(value) != simdjson::SUCCESS) {
            return false;
        }
        seen |= 1u << slot;
    }
    return seen == (1u << names.size()) - 1;
}

bool readFrameDocument(const std::string& text, SensorFrame& frame, std::string& error) {
    // simdjson's DOM, walked in the order the library writes (each object's fields in turn, a
    // joint's name looked for where it is expected first): no allocation but the bodies, and
    // no text is made for where a problem is unless there is one.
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
    SensorFrame read;
    simdjson::dom::object plane;
    if (root.at_key("floorClipPlane").get_object().get(plane) != simdjson::SUCCESS ||
        !readComponents(plane, "xyzw", read.floorClipPlane.data())) {
        return fail("\"floorClipPlane\" is not an object of four numbers x, y, z, w");
    }
    simdjson::dom::element height;
    if (root.at_key("cameraHeight").get(height) != simdjson::SUCCESS)
        return fail("\"cameraHeight\" is not a number");
    if (height.is_null()) {
        read.cameraHeight = std::nan("");
    } else if (height.get_double().get(read.cameraHeight) != simdjson::SUCCESS) {
        return fail("\"cameraHeight\" is not a number");
    }
    simdjson::dom::array bodies;
    if (root.at_key("bodies").get_array().get(bodies) != simdjson::SUCCESS)
        return fail("\"bodies\" is not an array");
    read.bodies.reserve(bodies.size());
    std::size_t b = 0;
    for (simdjson::dom::element bodyElement : bodies) {
        const auto where = [b] { return "body " + std::to_string(b); };
        ++b;
        simdjson::dom::object body;
        if (bodyElement.get_object().get(body) != simdjson::SUCCESS)
            return fail(where() + " is not an object");
        Body& parsed = read.bodies.emplace_back();
        simdjson::dom::element id;
        if (body.at_key("id").get(id) != simdjson::SUCCESS) return fail(where() + ": no \"id\"");
        std::int64_t signedId = 0;
        std::uint64_t unsignedId = 0;
        if (id.get_int64().get(signedId) == simdjson::SUCCESS) {
            parsed.id = static_cast<std::uint64_t>(signedId);
        } else if (id.get_uint64().get(unsignedId) == simdjson::SUCCESS) {
            parsed.id = unsignedId;
        } else {
            return fail(where() + ": \"id\" is not an integer");
        }
        simdjson::dom::object joints;
        if (body.at_key("joints").get_object().get(joints) != simdjson::SUCCESS ||
            joints.size() != kJointCount) {
            return fail(where() + ": \"joints\" must hold the 25 joints");
        }
        int expected = 0;
        for (auto [key, value] : joints) {
            int k = expected < kJointCount && key == kJointNames[expected] ? expected : -1;
            for (int i = 0; k < 0 && i < kJointCount; ++i) {
                if (key == kJointNames[i]) k = i;
            }
            if (k < 0) return fail(where() + ": unknown joint \"" + std::string(key) + "\"");
            expected = k + 1;
            const auto at = [&] { return where() + " " + std::string(key); };
            simdjson::dom::object joint, location, rotation;
            std::string_view stateName;
            bool haveState = false, haveLocation = false, haveRotation = false;
            if (value.get_object().get(joint) == simdjson::SUCCESS) {
                for (auto [field, content] : joint) {
                    if (field == "state") {
                        haveState = content.get_string().get(stateName) == simdjson::SUCCESS;
                    } else if (field == "location") {
                        haveLocation = content.get_object().get(location) == simdjson::SUCCESS;
                    } else if (field == "rotation") {
                        haveRotation = content.get_object().get(rotation) == simdjson::SUCCESS;
                    }
                }
            }
            if (!haveState || !haveLocation || !haveRotation)
                return fail(at() + ": needs \"state\", \"location\" and \"rotation\"");
            int state = -1;
            for (int i = 0; i < 3 && state < 0; ++i) {
                if (stateName == kStateNames[i]) state = i;
            }
            // The library writes "Unknown" for a state outside its table: not usable.
            if (state < 0 && stateName == "Unknown") state = notTracked;
            if (state < 0) return fail(at() + ": unknown state \"" + std::string(stateName) + "\"");
            double xyz[3], q[4];
            if (!readComponents(location, "xyz", xyz))
                return fail(at() + ": \"location\" is not three numbers x, y, z");
            if (!readComponents(rotation, "xyzw", q))
                return fail(at() + ": \"rotation\" is not four numbers x, y, z, w");
            parsed.joints[k].position = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
            parsed.joints[k].state = parsed.joints[k].position.allFinite() ? state : notTracked;
            parsed.rotations[k] = Eigen::Quaterniond(q[3], q[0], q[1], q[2]);
        }
        simdjson::dom::object hands;
        std::string_view left, right;
        if (body.at_key("hands").get_object().get(hands) != simdjson::SUCCESS ||
            hands.at_key("left").get_string().get(left) != simdjson::SUCCESS ||
            hands.at_key("right").get_string().get(right) != simdjson::SUCCESS) {
            return fail(where() + ": \"hands\" needs \"left\" and \"right\"");
        }
        parsed.handLeft = std::max(0, indexIn(kHandNames, 5, left));
        parsed.handRight = std::max(0, indexIn(kHandNames, 5, right));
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
