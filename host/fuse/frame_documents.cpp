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

// The fixed text between the values of a document, as the library writes it.
constexpr std::string_view kHeaderStart = "{\n\"floorClipPlane\": {\"x\":";
constexpr std::string_view kNextY = ",\"y\":";
constexpr std::string_view kNextZ = ",\"z\":";
constexpr std::string_view kNextW = ",\"w\":";
constexpr std::string_view kCameraHeight = "}, \"cameraHeight\": ";
constexpr std::string_view kFrame = ",\n\"frame\": ";
constexpr std::string_view kBodies = ",\n\"bodies\": [";
constexpr std::string_view kBodyId = "\n\t{\n\t\"id\": ";
constexpr std::string_view kJoints = ",\n\t\"joints\": {";
constexpr std::string_view kJointName = "\n\t\t\"";
constexpr std::string_view kJointState = "\": {\n\t\t\t\"state\": \"";
constexpr std::string_view kLocation = "\",\n\t\t\t\"location\": {\"x\":";
constexpr std::string_view kRotation = "},\n\t\t\t\"rotation\": {\"x\":";
constexpr std::string_view kJointEnd = "}\n\t\t}";
constexpr std::string_view kHandLeft = "\n\t},\n\t\"hands\": {\n\t\t\"left\": \"";
constexpr std::string_view kHandRight = "\",\n\t\t\"right\": \"";
constexpr std::string_view kBodyEnd = "\"\n\t}\n}";
constexpr std::string_view kTrailer = "\n]\n}\n";

// The names as text of known length (the tables hold C strings).
template <std::size_t N>
constexpr std::array<std::string_view, N> textsOf(const char* const (&names)[N]) {
    std::array<std::string_view, N> texts{};
    for (std::size_t i = 0; i < N; ++i) texts[i] = names[i];
    return texts;
}
constexpr auto kJointTexts = textsOf(kJointNames);
constexpr auto kStateTexts = textsOf(kStateNames);
constexpr auto kHandTexts = textsOf(kHandNames);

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
    if (!(scaled < 1e15))
        return std::to_chars(out, out + kFixed3Room, value, std::chars_format::fixed, 3).ptr;
    // Below 2^53 the whole part converts exactly, both ways.
    const auto whole = static_cast<std::uint64_t>(scaled);
    const double rest = scaled - static_cast<double>(whole);
    if (std::fabs(rest - 0.5) < 1e-6)
        return std::to_chars(out, out + kFixed3Room, value, std::chars_format::fixed, 3).ptr;
    const std::uint64_t thousandths = rest > 0.5 ? whole + 1 : whole;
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

char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Three numbers as a location's or a rotation's x, y and z are written ("x" already there).
char* putXyz(char* out, double x, double y, double z) {
    out = writeFixed3(out, x);
    out = put(out, kNextY);
    out = writeFixed3(out, y);
    out = put(out, kNextZ);
    return writeFixed3(out, z);
}

template <std::size_t N>
constexpr std::size_t longestOf(const std::array<std::string_view, N>& texts) {
    std::size_t longest = 0;
    for (std::string_view text : texts) longest = std::max(longest, text.size());
    return longest;
}

// Room for one joint's text: its comma, the fixed text, the longest names and seven numbers.
constexpr std::size_t kJointRoom = 1 + kJointName.size() + longestOf(kJointTexts) +
                                   kJointState.size() + longestOf(kStateTexts) + kLocation.size() +
                                   kRotation.size() + 2 * kNextY.size() + 2 * kNextZ.size() +
                                   kNextW.size() + kJointEnd.size() + 7 * kFixed3Room;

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

namespace {

// The fast way through a document as the library writes it: simdjson's On-Demand API reads
// each value where it stands, with no tape of the whole document first (about half the work
// of the DOM below). It takes only documents of exactly the fields the library writes, each
// once and every value read and checked, nothing after the root object; anything else (a
// malformed document too) is false, and the DOM reader below reads it again, deciding and
// saying what is wrong exactly as it always did.
namespace od = simdjson::ondemand;

bool quickNumber(od::value value, double& out) {
    // A scalar is only passed over when it was read: null is tried after a number.
    if (value.get_double().get(out) == simdjson::SUCCESS) return true;
    bool isNull = false;
    if (value.is_null().get(isNull) != simdjson::SUCCESS || !isNull) return false;
    out = std::nan("");
    return true;
}

bool quickComponents(od::value value, std::string_view names, double* values) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    unsigned seen = 0;
    for (auto entry : object) {
        od::field field;
        if (std::move(entry).get(field) != simdjson::SUCCESS) return false;
        // The key as written: one letter (a key written with escapes is read by the DOM).
        const char* key = field.key().raw();
        if (key[0] == '\\' || key[1] != '"') return false;
        const auto slot = names.find(key[0]);
        if (slot == std::string_view::npos || (seen & (1u << slot)) != 0) return false;
        if (!quickNumber(field.value(), values[slot])) return false;
        seen |= 1u << slot;
    }
    return seen == (1u << names.size()) - 1;
}

bool quickJoint(od::value value, Joint& joint, Eigen::Quaterniond& rotation) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    int state = -1;
    double xyz[3], q[4];
    unsigned seen = 0;
    for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) != simdjson::SUCCESS ||
            field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        od::value& content = field.value();
        if (key == "state" && (seen & 1u) == 0) {
            std::string_view name;
            if (content.get_string().get(name) != simdjson::SUCCESS) return false;
            for (int i = 0; i < 3 && state < 0; ++i) {
                if (name == kStateNames[i]) state = i;
            }
            if (state < 0 && name == "Unknown") state = notTracked;
            if (state < 0) return false;
            seen |= 1u;
        } else if (key == "location" && (seen & 2u) == 0) {
            if (!quickComponents(content, "xyz", xyz)) return false;
            seen |= 2u;
        } else if (key == "rotation" && (seen & 4u) == 0) {
            if (!quickComponents(content, "xyzw", q)) return false;
            seen |= 4u;
        } else {
            return false;
        }
    }
    if (seen != 7u) return false;
    joint.position = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
    joint.state = joint.position.allFinite() ? state : notTracked;
    rotation = Eigen::Quaterniond(q[3], q[0], q[1], q[2]);
    return true;
}

bool quickBody(od::value value, Body& body) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) return false;
    unsigned seen = 0;
    for (auto entry : object) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) != simdjson::SUCCESS ||
            field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        od::value& content = field.value();
        if (key == "id" && (seen & 1u) == 0) {
            std::int64_t id = 0;
            if (content.get_int64().get(id) != simdjson::SUCCESS) return false;
            body.id = static_cast<std::uint64_t>(id);
            seen |= 1u;
        } else if (key == "joints" && (seen & 2u) == 0) {
            od::object joints;
            if (content.get_object().get(joints) != simdjson::SUCCESS) return false;
            std::uint32_t jointsSeen = 0;
            int expected = 0;
            for (auto jointEntry : joints) {
                od::field jointField;
                std::string_view name;
                if (std::move(jointEntry).get(jointField) != simdjson::SUCCESS ||
                    jointField.unescaped_key().get(name) != simdjson::SUCCESS)
                    return false;
                od::value& jointValue = jointField.value();
                int k = expected < kJointCount && name == kJointNames[expected] ? expected : -1;
                for (int i = 0; k < 0 && i < kJointCount; ++i) {
                    if (name == kJointNames[i]) k = i;
                }
                if (k < 0 || (jointsSeen & (1u << k)) != 0) return false;
                if (!quickJoint(jointValue, body.joints[k], body.rotations[k])) return false;
                jointsSeen |= 1u << k;
                expected = k + 1;
            }
            if (jointsSeen != (1u << kJointCount) - 1) return false;
            seen |= 2u;
        } else if (key == "hands" && (seen & 4u) == 0) {
            od::object hands;
            if (content.get_object().get(hands) != simdjson::SUCCESS) return false;
            unsigned handsSeen = 0;
            for (auto handEntry : hands) {
                od::field handField;
                std::string_view side, name;
                if (std::move(handEntry).get(handField) != simdjson::SUCCESS ||
                    handField.unescaped_key().get(side) != simdjson::SUCCESS ||
                    handField.value().get_string().get(name) != simdjson::SUCCESS)
                    return false;
                if (side == "left" && (handsSeen & 1u) == 0) {
                    body.handLeft = std::max(0, indexIn(kHandNames, 5, name));
                    handsSeen |= 1u;
                } else if (side == "right" && (handsSeen & 2u) == 0) {
                    body.handRight = std::max(0, indexIn(kHandNames, 5, name));
                    handsSeen |= 2u;
                } else {
                    return false;
                }
            }
            if (handsSeen != 3u) return false;
            seen |= 4u;
        } else {
            return false;
        }
    }
    return seen == 7u;
}

bool readQuickly(const std::string& text, SensorFrame& read) {
    thread_local od::parser parser;
    // On-Demand reads up to SIMDJSON_PADDING bytes past the text's end.
    thread_local std::string padded;
    padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    padded.assign(text);
    od::document document;
    od::object root;
    if (parser.iterate(padded.data(), padded.size(), padded.capacity()).get(document) !=
            simdjson::SUCCESS ||
        document.get_object().get(root) != simdjson::SUCCESS)
        return false;
    unsigned seen = 0;
    for (auto entry : root) {
        od::field field;
        std::string_view key;
        if (std::move(entry).get(field) != simdjson::SUCCESS ||
            field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        od::value& content = field.value();
        if (key == "floorClipPlane" && (seen & 1u) == 0) {
            if (!quickComponents(content, "xyzw", read.floorClipPlane.data())) return false;
            seen |= 1u;
        } else if (key == "cameraHeight" && (seen & 2u) == 0) {
            if (!quickNumber(content, read.cameraHeight)) return false;
            seen |= 2u;
        } else if (key == "frame" && (seen & 4u) == 0) {
            std::int64_t frame = 0;
            if (content.get_int64().get(frame) != simdjson::SUCCESS) return false;
            seen |= 4u;
        } else if (key == "bodies" && (seen & 8u) == 0) {
            od::array bodies;
            if (content.get_array().get(bodies) != simdjson::SUCCESS) return false;
            read.bodies.reserve(6);
            for (auto element : bodies) {
                if (element.error() != simdjson::SUCCESS ||
                    !quickBody(element.value_unsafe(), read.bodies.emplace_back()))
                    return false;
            }
            seen |= 8u;
        } else {
            return false;
        }
    }
    // Every value was read, and nothing follows the root object.
    if ((seen & 11u) != 11u) return false;
    const char* after = nullptr;
    return document.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
}

// The quickest way through a document, for the text exactly as the library lays it out: its
// fixed text compared where it must stand, numbers as printf("%.3f") writes them (or null),
// names from its tables. Anything else, at the first difference, is false and the readers
// above take the document. A number of at most 15 digits is its digits over 1000, one
// correctly rounded division, which is the double nearest to the decimal: what a JSON parser
// reads. Longer ones are left to the readers above.
class LayoutReader {
public:
    explicit LayoutReader(const std::string& text)
        : at_(text.data()), end_(text.data() + text.size()) {}

    // Inlined where it is called, so that each comparison is of a size known there.
    [[gnu::always_inline]] bool fixed(std::string_view text) {
        if (static_cast<std::size_t>(end_ - at_) < text.size() ||
            std::memcmp(at_, text.data(), text.size()) != 0)
            return false;
        at_ += text.size();
        return true;
    }
    bool number(double& out) {
        if (at_ < end_ && *at_ == 'n') {
            if (!fixed("null")) return false;
            out = std::nan("");
            return true;
        }
        const bool negative = at_ < end_ && *at_ == '-';
        if (negative) ++at_;
        std::uint64_t digits = 0;
        const char* const start = at_;
        while (at_ < end_ && isDigit(*at_))
            digits = digits * 10 + static_cast<unsigned>(*at_++ - '0');
        const auto whole = at_ - start;
        // printf writes no leading zero, and three decimals.
        if (whole == 0 || whole > 12 || (whole > 1 && *start == '0') || end_ - at_ < 4 ||
            at_[0] != '.' || !isDigit(at_[1]) || !isDigit(at_[2]) || !isDigit(at_[3]))
            return false;
        digits = digits * 1000 + static_cast<unsigned>(at_[1] - '0') * 100 +
                 static_cast<unsigned>(at_[2] - '0') * 10 + static_cast<unsigned>(at_[3] - '0');
        at_ += 4;
        const double value = static_cast<double>(digits) / 1000.0;
        out = negative ? -value : value;
        return true;
    }
    bool integer(std::int64_t& out) {
        const bool negative = at_ < end_ && *at_ == '-';
        if (negative) ++at_;
        std::uint64_t value = 0;
        const char* const start = at_;
        while (at_ < end_ && isDigit(*at_))
            value = value * 10 + static_cast<unsigned>(*at_++ - '0');
        const auto length = at_ - start;
        if (length == 0 || length > 18 || (length > 1 && *start == '0')) return false;
        out = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
        return true;
    }
    // The index of the name that stands here, followed by the closing quote (not passed).
    int name(const std::string_view* names, int count) {
        for (int i = 0; i < count; ++i) {
            const std::size_t length = names[i].size();
            if (static_cast<std::size_t>(end_ - at_) > length && at_[length] == '"' &&
                std::memcmp(at_, names[i].data(), length) == 0) {
                at_ += length;
                return i;
            }
        }
        return -1;
    }
    bool atEnd() const { return at_ == end_; }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    const char* at_;
    const char* end_;
};

bool readLayout(const std::string& text, SensorFrame& read) {
    LayoutReader in(text);
    std::array<double, 4>& plane = read.floorClipPlane;
    std::int64_t frame = 0;
    if (!in.fixed(kHeaderStart) || !in.number(plane[0]) || !in.fixed(kNextY) ||
        !in.number(plane[1]) || !in.fixed(kNextZ) || !in.number(plane[2]) || !in.fixed(kNextW) ||
        !in.number(plane[3]) || !in.fixed(kCameraHeight) || !in.number(read.cameraHeight) ||
        !in.fixed(kFrame) || !in.integer(frame) || !in.fixed(kBodies))
        return false;
    // The states as the library names them, the one it writes for a value outside its table
    // last (not usable).
    static constexpr std::string_view kStates[] = {kStateTexts[0], kStateTexts[1], kStateTexts[2],
                                                   "Unknown"};
    for (std::size_t b = 0; !in.fixed(kTrailer); ++b) {
        if ((b > 0 && !in.fixed(",")) || !in.fixed(kBodyId)) return false;
        Body& body = read.bodies.emplace_back();
        std::int64_t id = 0;
        if (!in.integer(id) || !in.fixed(kJoints)) return false;
        body.id = static_cast<std::uint64_t>(id);
        for (int k = 0; k < kJointCount; ++k) {
            double xyz[3], q[4];
            if ((k > 0 && !in.fixed(",")) || !in.fixed(kJointName) ||
                !in.fixed(kJointTexts[static_cast<std::size_t>(k)]) || !in.fixed(kJointState))
                return false;
            const int state = in.name(kStates, 4);
            if (state < 0 || !in.fixed(kLocation) || !in.number(xyz[0]) || !in.fixed(kNextY) ||
                !in.number(xyz[1]) || !in.fixed(kNextZ) || !in.number(xyz[2]) ||
                !in.fixed(kRotation) || !in.number(q[0]) || !in.fixed(kNextY) || !in.number(q[1]) ||
                !in.fixed(kNextZ) || !in.number(q[2]) || !in.fixed(kNextW) || !in.number(q[3]) ||
                !in.fixed(kJointEnd))
                return false;
            Joint& joint = body.joints[k];
            joint.position = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
            const bool finite =
                std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]);
            joint.state = state < 3 && finite ? state : notTracked;
            body.rotations[k] = Eigen::Quaterniond(q[3], q[0], q[1], q[2]);
        }
        if (!in.fixed(kHandLeft)) return false;
        body.handLeft = in.name(kHandTexts.data(), 5);
        if (body.handLeft < 0 || !in.fixed(kHandRight)) return false;
        body.handRight = in.name(kHandTexts.data(), 5);
        if (body.handRight < 0 || !in.fixed(kBodyEnd)) return false;
    }
    return in.atEnd();
}

}  // namespace

bool readFrameDocument(const std::string& text, SensorFrame& frame, std::string& error) {
    {
        SensorFrame laidOut;
        if (readLayout(text, laidOut)) {
            frame = std::move(laidOut);
            return true;
        }
    }
    {
        SensorFrame quick;
        if (readQuickly(text, quick)) {
            frame = std::move(quick);
            return true;
        }
    }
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
    out += kHeaderStart;
    appendNumber(out, floor[0]);
    out += kNextY;
    appendNumber(out, floor[1]);
    out += kNextZ;
    appendNumber(out, floor[2]);
    out += kNextW;
    appendNumber(out, floor[3]);
    out += kCameraHeight;
    appendNumber(out, cameraHeight);
    out += kFrame;
    out += std::to_string(frame);
    out += kBodies;
    for (std::size_t b = 0; b < people.size(); ++b) {
        const Body& body = people[b]->body;
        if (b) out += ",";
        out += kBodyId;
        out += std::to_string(static_cast<std::int64_t>(body.id));
        out += kJoints;
        for (int k = 0; k < kJointCount; ++k) {
            // Each joint written in place, then appended at once.
            char text[kJointRoom];
            char* at = text;
            if (k) *at++ = ',';
            at = put(at, kJointName);
            at = put(at, kJointTexts[static_cast<std::size_t>(k)]);
            at = put(at, kJointState);
            at = put(at,
                     kStateTexts[static_cast<std::size_t>(std::clamp(body.joints[k].state, 0, 2))]);
            at = put(at, kLocation);
            const Eigen::Vector3d& p = body.joints[k].position;
            at = putXyz(at, p.x(), p.y(), p.z());
            at = put(at, kRotation);
            const Eigen::Quaterniond& q = body.rotations[k];
            at = putXyz(at, q.x(), q.y(), q.z());
            at = put(at, kNextW);
            at = writeFixed3(at, q.w());
            at = put(at, kJointEnd);
            out.append(text, at);
        }
        out += kHandLeft;
        out += kHandTexts[static_cast<std::size_t>(std::clamp(body.handLeft, 0, 4))];
        out += kHandRight;
        out += kHandTexts[static_cast<std::size_t>(std::clamp(body.handRight, 0, 4))];
        out += kBodyEnd;
    }
    out += kTrailer;
    return out;
}

}  // namespace quorvel::fuse
