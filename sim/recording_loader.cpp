#include "recording_loader.h"

#if defined(QUORVEL_SIM_JSON_SUBSET)
#include "simdjson_dom_subset.h"  // the sanitized fuzz target: no prebuilt parser
#else
#include <simdjson.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <limits>
#include <thread>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "file_names.h"

namespace quorvel::sim {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Names a value in an error line: "key", "key"[i] or "key"[i][j], after "body n: " when the
// value belongs to a body. Built only when a line is rejected.
struct Where {
    int body = -1;
    const char* key = nullptr;
    int i = -1;
    int j = -1;
};

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A string from the recording, quoted in full when short; a long one as its first bytes (whole
// characters) and its length, so that an error line stays a line.
std::string excerpt(std::string_view text) {
    constexpr std::size_t kLongest = 64;
    constexpr std::size_t kShown = 40;
    if (text.size() <= kLongest) return quoted(text);
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a character
    return quoted(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The number of entries of an array. simdjson's DOM counts up to 0xFFFFFF and stops there;
// a longer array is counted one by one.
std::size_t entriesOf(simdjson::dom::array items) {
    std::size_t count = items.size();
    if (count < 0xFFFFFF) return count;
    count = 0;
    for ([[maybe_unused]] element item : items) ++count;
    return count;
}

std::string describe(element value) {
    char text[40];
    switch (value.type()) {
        case element_type::ARRAY:
            return "an array";
        case element_type::OBJECT:
            return "an object";
        case element_type::STRING:
            return "the string " + excerpt(std::string_view(value.get_string().value_unsafe()));
        case element_type::BOOL:
            return value.get_bool().value_unsafe() ? "true" : "false";
        case element_type::NULL_VALUE:
            return "null";
        case element_type::INT64: {
            auto r = std::to_chars(text, text + sizeof text, value.get_int64().value_unsafe());
            return std::string(text, r.ptr);
        }
        case element_type::UINT64: {
            auto r = std::to_chars(text, text + sizeof text, value.get_uint64().value_unsafe());
            return std::string(text, r.ptr);
        }
        case element_type::DOUBLE: {
            auto r = std::to_chars(text, text + sizeof text, value.get_double().value_unsafe());
            return std::string(text, r.ptr);
        }
    }
    return "a value";
}

const char* kFrameFailNames[] = {"floorClipPlane", "bodyData"};
const char* kBodyFailNames[] = {"isTracked",    "trackingId", "joints",
                                "orientations", "handLeft",   "handRight"};

class LineParser {
public:
    // Parses one frame object into `frame`, appending its bodies to `bodies`; `timeGiven`
    // says whether the line gave "t" (otherwise frame.t is 0, for the caller to set).
    bool frame(element root, FrameRecord& frame, std::vector<BodyRecord>& bodies, bool& timeGiven);

    // What is wrong with the line that was rejected, without the file and line number.
    const std::string& problem() const { return problem_; }

    bool fail(const Where& where, const std::string& problem);
    bool failLine(const std::string& problem);

private:
    bool number(element value, const Where& where, double& out);
    bool floatValue(element value, const Where& where, float& out);
    bool int32Value(element value, const Where& where, std::int32_t& out);
    bool quad(element value, const Where& where, const char* what, float out[4],
              std::int32_t* state);
    bool body(element value, int index, BodyRecord& out);
    bool failList(element value, const Where& where, const char* const* names, int count,
                  std::uint8_t& out);

    std::string problem_;
};

bool LineParser::failLine(const std::string& problem) {
    problem_ = problem;
    return false;
}

bool LineParser::fail(const Where& where, const std::string& problem) {
    std::string text;
    if (where.body >= 0) text = "body " + std::to_string(where.body) + ": ";
    if (where.key) {
        text += quoted(where.key);
        // Appended piece by piece: GCC 12 at -O3 warns falsely on "[" + std::to_string(...).
        for (const int index : {where.i, where.j}) {
            if (index < 0) continue;
            text += '[';
            text += std::to_string(index);
            text += ']';
        }
        text += " ";
    }
    return failLine(text + problem);
}

bool LineParser::number(element value, const Where& where, double& out) {
    switch (value.type()) {
        case element_type::DOUBLE:
            out = value.get_double().value_unsafe();
            return true;
        case element_type::INT64:
            out = static_cast<double>(value.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = static_cast<double>(value.get_uint64().value_unsafe());
            return true;
        case element_type::STRING: {
            std::string_view text = value.get_string().value_unsafe();
            if (text == "NaN") {
                out = std::numeric_limits<double>::quiet_NaN();
                return true;
            }
            if (text == "Infinity") {
                out = std::numeric_limits<double>::infinity();
                return true;
            }
            if (text == "-Infinity") {
                out = -std::numeric_limits<double>::infinity();
                return true;
            }
            break;
        }
        default:
            break;
    }
    return fail(where, "must be a number (or \"NaN\", \"Infinity\", \"-Infinity\"), found " +
                           describe(value));
}

bool LineParser::floatValue(element value, const Where& where, float& out) {
    double d;
    if (!number(value, where, d)) return false;
    out = static_cast<float>(d);  // nearest float
    if (std::isinf(out) && std::isfinite(d)) {
        return fail(where, "is beyond the 32-bit float range, found " + describe(value));
    }
    return true;
}

bool LineParser::int32Value(element value, const Where& where, std::int32_t& out) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    if (value.type() == element_type::INT64) {
        std::int64_t v = value.get_int64().value_unsafe();
        if (v >= lo && v <= hi) {
            out = static_cast<std::int32_t>(v);
            return true;
        }
    } else if (value.type() == element_type::DOUBLE && value.get_double().value_unsafe() == 0.0 &&
               std::signbit(value.get_double().value_unsafe())) {
        out = 0;  // "-0"
        return true;
    }
    return fail(where, "must be a 32-bit integer, found " + describe(value));
}

// An array of four numbers; with `state`, the fourth is a 32-bit integer (a joint's state).
bool LineParser::quad(element value, const Where& where, const char* what, float out[4],
                      std::int32_t* state) {
    if (value.type() != element_type::ARRAY)
        return fail(where, std::string("must be ") + what + ", found " + describe(value));
    simdjson::dom::array items = value.get_array().value_unsafe();
    std::size_t count = entriesOf(items);
    if (count != 4) return fail(where, "must hold 4 entries, found " + std::to_string(count));
    int k = 0;
    for (element item : items) {
        Where at = where;
        if (at.i < 0)
            at.i = k;
        else
            at.j = k;
        if (k == 3 && state) {
            if (!int32Value(item, at, *state)) return false;
        } else if (!floatValue(item, at, out[k])) {
            return false;
        }
        ++k;
    }
    return true;
}

bool LineParser::failList(element value, const Where& where, const char* const* names, int count,
                          std::uint8_t& out) {
    if (value.type() != element_type::ARRAY)
        return fail(where, "must be an array of strings, found " + describe(value));
    int k = 0;
    simdjson::dom::array items = value.get_array().value_unsafe();
    for (element item : items) {
        Where at = where;
        at.i = k++;
        if (item.type() != element_type::STRING)
            return fail(at, "must be a string, found " + describe(item));
        std::string_view text = item.get_string().value_unsafe();
        int found = -1;
        for (int n = 0; n < count; ++n) {
            if (text == names[n]) found = n;
        }
        if (found < 0) {
            std::string allowed;
            for (int n = 0; n < count; ++n) allowed += (n ? ", " : "") + quoted(names[n]);
            return fail(at, "must be one of " + allowed + ", found " + excerpt(text));
        }
        out |= static_cast<std::uint8_t>(1u << found);
    }
    return true;
}

bool LineParser::body(element value, int index, BodyRecord& out) {
    Where self{index, nullptr, -1, -1};
    if (value.type() != element_type::OBJECT)
        return fail(self, "must be an object, found " + describe(value));
    out.tracked = true;
    unsigned seen = 0;
    enum : unsigned {
        kTracked = 1,
        kId = 2,
        kJoints = 4,
        kOrientations = 8,
        kHandLeft = 16,
        kHandRight = 32,
        kFail = 64
    };
    simdjson::dom::object fields = value.get_object().value_unsafe();
    for (auto [key, item] : fields) {
        unsigned bit;
        const char* name;
        if (key == "tracked")
            bit = kTracked, name = "tracked";
        else if (key == "id")
            bit = kId, name = "id";
        else if (key == "joints")
            bit = kJoints, name = "joints";
        else if (key == "orientations")
            bit = kOrientations, name = "orientations";
        else if (key == "handLeft")
            bit = kHandLeft, name = "handLeft";
        else if (key == "handRight")
            bit = kHandRight, name = "handRight";
        else if (key == "fail")
            bit = kFail, name = "fail";
        else
            return fail(self, "unknown key " + excerpt(key));
        if (seen & bit) return fail(self, "duplicate key " + quoted(key));
        seen |= bit;
        Where where{index, name, -1, -1};
        switch (bit) {
            case kTracked:
                if (item.type() != element_type::BOOL)
                    return fail(where, "must be true or false, found " + describe(item));
                out.tracked = item.get_bool().value_unsafe();
                break;
            case kId:
                if (item.type() == element_type::UINT64) {
                    out.trackingId = item.get_uint64().value_unsafe();
                } else if (item.type() == element_type::INT64 &&
                           item.get_int64().value_unsafe() >= 0) {
                    out.trackingId = static_cast<UINT64>(item.get_int64().value_unsafe());
                } else {
                    return fail(where, "must be an integer from 0 to 18446744073709551615, found " +
                                           describe(item));
                }
                break;
            case kJoints:
            case kOrientations: {
                bool joints = bit == kJoints;
                const char* what = joints ? "an array of 25 [x, y, z, state] arrays"
                                          : "an array of 25 [x, y, z, w] arrays";
                if (item.type() != element_type::ARRAY)
                    return fail(where,
                                std::string("must be ") + what + ", found " + describe(item));
                simdjson::dom::array entries = item.get_array().value_unsafe();
                std::size_t count = entriesOf(entries);
                if (count != JointType_Count)
                    return fail(where, "must hold 25 entries, found " + std::to_string(count));
                int k = 0;
                for (element entry : entries) {
                    Where at = where;
                    at.i = k;
                    float v[4] = {0, 0, 0, 0};
                    std::int32_t state = 0;
                    if (!quad(entry, at,
                              joints ? "an array [x, y, z, state]" : "an array [x, y, z, w]", v,
                              joints ? &state : nullptr)) {
                        return false;
                    }
                    if (joints) {
                        out.joints[k].Position = CameraSpacePoint{v[0], v[1], v[2]};
                        out.joints[k].TrackingState = static_cast<TrackingState>(state);
                    } else {
                        out.orientations[k].Orientation = Vector4{v[0], v[1], v[2], v[3]};
                    }
                    ++k;
                }
                break;
            }
            case kHandLeft:
            case kHandRight: {
                std::int32_t state;
                if (!int32Value(item, where, state)) return false;
                (bit == kHandLeft ? out.handLeft : out.handRight) = static_cast<HandState>(state);
                break;
            }
            case kFail:
                if (!failList(item, where, kBodyFailNames, 6, out.failures)) return false;
                break;
        }
    }
    if (out.tracked) {
        if (!(seen & kJoints)) return fail(self, "\"joints\" is required for a tracked body");
        if (!(seen & kOrientations))
            return fail(self, "\"orientations\" is required for a tracked body");
    }
    return true;
}

bool LineParser::frame(element root, FrameRecord& frame, std::vector<BodyRecord>& bodies,
                       bool& timeGiven) {
    if (root.type() != element_type::OBJECT)
        return failLine("a frame must be a JSON object, found " + describe(root));
    frame.t = 0.0;
    frame.firstBody = static_cast<std::uint32_t>(bodies.size());
    unsigned seen = 0;
    simdjson::dom::object fields = root.get_object().value_unsafe();
    for (auto [key, item] : fields) {
        unsigned bit;
        if (key == "t")
            bit = 1;
        else if (key == "floorClipPlane")
            bit = 2;
        else if (key == "bodies")
            bit = 4;
        else if (key == "fail")
            bit = 8;
        else
            return failLine("unknown key " + excerpt(key));
        if (seen & bit) return failLine("duplicate key " + quoted(key));
        seen |= bit;
        switch (bit) {
            case 1:
                if (!number(item, Where{-1, "t", -1, -1}, frame.t)) return false;
                break;
            case 2: {
                float v[4];
                if (!quad(item, Where{-1, "floorClipPlane", -1, -1}, "an array of 4 numbers", v,
                          nullptr))
                    return false;
                frame.floorClipPlane = Vector4{v[0], v[1], v[2], v[3]};
                break;
            }
            case 4: {
                Where where{-1, "bodies", -1, -1};
                if (item.type() != element_type::ARRAY)
                    return fail(where, "must be an array of body objects, found " + describe(item));
                simdjson::dom::array slots = item.get_array().value_unsafe();
                std::size_t count = entriesOf(slots);
                if (count > BODY_COUNT)
                    return fail(where,
                                "must hold at most 6 entries, found " + std::to_string(count));
                int index = 0;
                for (element slot : slots) {
                    bodies.push_back(untrackedBody());
                    if (!body(slot, index++, bodies.back())) return false;
                }
                frame.bodyCount = static_cast<std::uint8_t>(count);
                break;
            }
            case 8:
                if (!failList(item, Where{-1, "fail", -1, -1}, kFrameFailNames, 2, frame.failures))
                    return false;
                break;
        }
    }
    timeGiven = (seen & 1) != 0;
    return true;
}

#if !defined(QUORVEL_SIM_JSON_SUBSET)
// The fast path: simdjson's On-Demand API reads a line straight into the records, without
// building a document first. It only says whether the line is a valid frame; for a line it
// does not accept, the DOM path above reads the line again and says what is wrong (errors are
// rare, and a file stops at its first). Both apply the same rules to the same parsed
// numbers, so that a line the fast path accepts gives exactly what the DOM path gives.
namespace od = simdjson::ondemand;

class FastLineReader {
public:
    // Reads the frame object of one line of `length` bytes at `begin` (`available` bytes
    // readable from there, the parser's padding included). False for anything the DOM path
    // must look at; the bodies appended are then the caller's to drop.
    bool frame(const char* begin, std::size_t length, std::size_t available, FrameRecord& frame,
               std::vector<BodyRecord>& bodies, bool& timeGiven);

private:
    static bool number(od::value& value, double& out);
    static bool floatValue(od::value& value, float& out);
    static bool int32Value(od::value& value, std::int32_t& out);
    static bool quad(od::value& value, float out[4], std::int32_t* state);
    static bool failList(od::value& value, const char* const* names, int count, std::uint8_t& out);
    static bool body(od::value& value, BodyRecord& out);

    od::parser parser_;
};

// The form nearly every number of a recording is written in, -?(0|[1-9][0-9]*).[0-9]+ with at
// most 19 digits, read to the nearest double without the general number parser (about a fifth
// of loading): its digits as an integer below 2^53 divided by a power of ten up to 10^22 is one
// correctly rounded operation on exact operands, so the result is the nearest double to the
// text, as the parser's. False for anything else, which is left to the parser. `token` runs to
// the next structural character, white space included.
bool plainDecimal(std::string_view token, double& out) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kMostDigits = 19;  // below 2^64 whatever they are
    const char* p = token.data();
    const char* const end = p + token.size();
    auto isDigit = [&](const char* at) { return at < end && *at >= '0' && *at <= '9'; };
    const bool negative = p < end && *p == '-';
    p += negative;
    if (!isDigit(p)) return false;
    std::uint64_t digits = 0;
    int count = 0;
    if (*p == '0') {  // no other integer part starts with 0
        ++p;
    } else {
        for (; isDigit(p) && count < kMostDigits; ++p, ++count) digits = digits * 10 + (*p - '0');
    }
    if (p == end || *p != '.') return false;
    const char* const fraction = ++p;
    for (; isDigit(p) && count < kMostDigits; ++p, ++count) digits = digits * 10 + (*p - '0');
    const auto places = static_cast<std::size_t>(p - fraction);
    if (places == 0 || places > 22 || digits >= (std::uint64_t{1} << 53)) return false;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (p != end) return false;  // more digits than counted, an exponent, or not a number
    const double magnitude = static_cast<double>(digits) / kPowersOfTen[places];
    out = negative ? -magnitude : magnitude;
    return true;
}

// The digits of a number token before any exponent.
std::size_t mantissaDigits(std::string_view token) {
    std::size_t count = 0;
    for (char c : token) {
        if (c == 'e' || c == 'E') break;
        count += c >= '0' && c <= '9';
    }
    return count;
}

bool FastLineReader::number(od::value& value, double& out) {
    const std::string_view token = value.raw_json_token();
    if (plainDecimal(token, out)) return true;  // left for the iterator to skip
    // The On-Demand parser of Debian's simdjson 3.0.1 (its generic kernel) reads numbers of more
    // than 19 digits wrongly (0.12345678901234567890123 as 4.8e-05): the DOM path reads them.
    if (mantissaDigits(token) > 19) return false;
    // A number token read as a double is what the DOM path gets (an integer converted to the
    // nearest double is the nearest double to its text), "-0" included; only integers beyond
    // 64 bits, which the DOM path refuses, need a closer look.
    if (!value.get_double().get(out)) {
        if (std::fabs(out) < 9223372036854775808.0) return true;
        od::number parsed;
        return !value.get_number().get(parsed);
    }
    std::string_view text;
    if (value.get_string().get(text)) return false;
    if (text == "NaN")
        out = std::numeric_limits<double>::quiet_NaN();
    else if (text == "Infinity")
        out = std::numeric_limits<double>::infinity();
    else if (text == "-Infinity")
        out = -std::numeric_limits<double>::infinity();
    else
        return false;
    return true;
}

bool FastLineReader::floatValue(od::value& value, float& out) {
    double d;
    if (!number(value, d)) return false;
    out = static_cast<float>(d);  // nearest float
    return !(std::isinf(out) && std::isfinite(d));
}

// An integer token within 32 bits; "-0" reads as 0 here, as it does on the DOM path.
bool FastLineReader::int32Value(od::value& value, std::int32_t& out) {
    std::int64_t v;
    if (value.get_int64().get(v)) return false;
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

bool FastLineReader::quad(od::value& value, float out[4], std::int32_t* state) {
    od::array items;
    if (value.get_array().get(items)) return false;
    int k = 0;
    for (auto entry : items) {
        od::value item;
        if (entry.get(item) || k == 4) return false;
        if (k == 3 && state) {
            if (!int32Value(item, *state)) return false;
        } else if (!floatValue(item, out[k])) {
            return false;
        }
        ++k;
    }
    return k == 4;
}

bool FastLineReader::failList(od::value& value, const char* const* names, int count,
                              std::uint8_t& out) {
    od::array items;
    if (value.get_array().get(items)) return false;
    for (auto entry : items) {
        std::string_view text;
        if (entry.get_string().get(text)) return false;
        int found = -1;
        for (int n = 0; n < count; ++n) {
            if (text == names[n]) found = n;
        }
        if (found < 0) return false;
        out |= static_cast<std::uint8_t>(1u << found);
    }
    return true;
}

// `out` is freshly made: its joints and orientations are filled here, from the line or as an
// untracked body has them.
bool FastLineReader::body(od::value& value, BodyRecord& out) {
    od::object fields;
    if (value.get_object().get(fields)) return false;
    out.tracked = true;
    unsigned seen = 0;
    enum : unsigned {
        kTracked = 1,
        kId = 2,
        kJoints = 4,
        kOrientations = 8,
        kHandLeft = 16,
        kHandRight = 32,
        kFail = 64
    };
    for (auto field : fields) {
        std::string_view key;
        od::value item;
        if (field.unescaped_key().get(key) || field.value().get(item)) return false;
        unsigned bit;
        if (key == "joints")
            bit = kJoints;
        else if (key == "orientations")
            bit = kOrientations;
        else if (key == "id")
            bit = kId;
        else if (key == "tracked")
            bit = kTracked;
        else if (key == "handLeft")
            bit = kHandLeft;
        else if (key == "handRight")
            bit = kHandRight;
        else if (key == "fail")
            bit = kFail;
        else
            return false;
        if (seen & bit) return false;
        seen |= bit;
        switch (bit) {
            case kTracked: {
                bool tracked;
                if (item.get_bool().get(tracked)) return false;
                out.tracked = tracked;
                break;
            }
            case kId: {
                // Any integer token from 0 to 2^64-1 ("-0", which the DOM path reads as -0.0 and
                // refuses, is refused here too).
                std::uint64_t id;
                if (item.get_uint64().get(id)) return false;
                out.trackingId = id;
                break;
            }
            case kJoints:
            case kOrientations: {
                const bool joints = bit == kJoints;
                od::array entries;
                if (item.get_array().get(entries)) return false;
                int k = 0;
                for (auto entry : entries) {
                    od::value quadValue;
                    if (entry.get(quadValue) || k == JointType_Count) return false;
                    float v[4];
                    std::int32_t state = 0;
                    if (!quad(quadValue, v, joints ? &state : nullptr)) return false;
                    if (joints) {
                        out.joints[k] =
                            Joint{static_cast<JointType>(k), CameraSpacePoint{v[0], v[1], v[2]},
                                  static_cast<TrackingState>(state)};
                    } else {
                        out.orientations[k] = JointOrientation{static_cast<JointType>(k),
                                                               Vector4{v[0], v[1], v[2], v[3]}};
                    }
                    ++k;
                }
                if (k != JointType_Count) return false;
                break;
            }
            case kHandLeft:
            case kHandRight: {
                std::int32_t state;
                if (!int32Value(item, state)) return false;
                (bit == kHandLeft ? out.handLeft : out.handRight) = static_cast<HandState>(state);
                break;
            }
            case kFail:
                if (!failList(item, kBodyFailNames, 6, out.failures)) return false;
                break;
        }
    }
    if (out.tracked && !((seen & kJoints) && (seen & kOrientations))) return false;
    for (int k = 0; k < JointType_Count; ++k) {
        if (!(seen & kJoints))
            out.joints[k] =
                Joint{static_cast<JointType>(k), {0.0f, 0.0f, 0.0f}, TrackingState_NotTracked};
        if (!(seen & kOrientations))
            out.orientations[k] =
                JointOrientation{static_cast<JointType>(k), {0.0f, 0.0f, 0.0f, 0.0f}};
    }
    return true;
}

bool FastLineReader::frame(const char* begin, std::size_t length, std::size_t available,
                           FrameRecord& frame, std::vector<BodyRecord>& bodies, bool& timeGiven) {
    od::document document;
    if (parser_.iterate(simdjson::padded_string_view(begin, length, available)).get(document))
        return false;
    od::object fields;
    if (document.get_object().get(fields)) return false;
    frame.t = 0.0;
    frame.firstBody = static_cast<std::uint32_t>(bodies.size());
    unsigned seen = 0;
    for (auto field : fields) {
        std::string_view key;
        od::value item;
        if (field.unescaped_key().get(key) || field.value().get(item)) return false;
        unsigned bit;
        if (key == "bodies")
            bit = 4;
        else if (key == "t")
            bit = 1;
        else if (key == "floorClipPlane")
            bit = 2;
        else if (key == "fail")
            bit = 8;
        else
            return false;
        if (seen & bit) return false;
        seen |= bit;
        switch (bit) {
            case 1:
                if (!number(item, frame.t)) return false;
                break;
            case 2: {
                float v[4];
                if (!quad(item, v, nullptr)) return false;
                frame.floorClipPlane = Vector4{v[0], v[1], v[2], v[3]};
                break;
            }
            case 4: {
                od::array slots;
                if (item.get_array().get(slots)) return false;
                int count = 0;
                for (auto slot : slots) {
                    od::value slotValue;
                    if (slot.get(slotValue) || count == BODY_COUNT) return false;
                    if (!body(slotValue, bodies.emplace_back())) return false;
                    ++count;
                }
                frame.bodyCount = static_cast<std::uint8_t>(count);
                break;
            }
            case 8:
                if (!failList(item, kFrameFailNames, 2, frame.failures)) return false;
                break;
        }
    }
    // The frame object must be the whole line: once it has been read to its end, nothing but
    // white space may follow (anything else would be a token after it).
    const char* after = nullptr;
    if (document.current_location().get(after) != simdjson::OUT_OF_BOUNDS) return false;
    timeGiven = (seen & 1) != 0;
    return true;
}
#endif  // !QUORVEL_SIM_JSON_SUBSET

std::string jsonProblem(simdjson::error_code code) {
    switch (code) {
        case simdjson::UTF8_ERROR:
            return "not valid UTF-8";
        case simdjson::NUMBER_ERROR:
            return "not valid JSON: a number is malformed or beyond the range of 64-bit numbers";
        default:
            return std::string("not valid JSON: ") + simdjson::error_message(code);
    }
}

bool isDigitOrFraction(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E';
}

// The bare number -0 parses as the integer 0 and would lose its sign; such lines (rare) are
// parsed from a copy in which each -0 is written as -0.0.
bool hasBareNegativeZero(const char* begin, std::size_t length) {
    const char* end = begin + length;
    for (const char* p = begin;
         (p = static_cast<const char*>(std::memchr(p, '-', end - p))) != nullptr; ++p) {
        if (end - p >= 2 && p[1] == '0' && (end - p == 2 || !isDigitOrFraction(p[2]))) return true;
    }
    return false;
}

// The rewritten line followed by the parser's padding: its text is all but the last
// SIMDJSON_PADDING bytes.
std::string withSignedZeros(const char* begin, std::size_t length) {
    std::string out;
    const char* end = begin + length;
    for (const char* p = begin; p < end; ++p) {
        out += *p;
        if (*p == '-' && end - p >= 2 && p[1] == '0' &&
            (end - p == 2 || !isDigitOrFraction(p[2]))) {
            out += "0.";
        }
    }
    out.append(simdjson::SIMDJSON_PADDING, ' ');
    return out;
}

// Where the text comes from: a file read at offsets, so that each thread reads its own part
// straight into a small buffer of its own, or text already in memory.
class Source {
public:
    static Source memory(const char* data, std::size_t size) {
        Source source;
        source.data_ = data;
        source.size_ = size;
        return source;
    }
#if !defined(_WIN32)
    static Source file(int descriptor, std::uint64_t size) {
        Source source;
        source.descriptor_ = descriptor;
        source.size_ = size;
        return source;
    }
#endif

    // The size announced; a file that changes while it is read may turn out longer or shorter.
    std::uint64_t size() const { return size_; }

    // Copies up to `count` bytes from `offset` to `to`: fewer only at the end of the text.
    // -1 with `error` set when the file cannot be read.
    std::ptrdiff_t readAt(std::uint64_t offset, char* to, std::size_t count, int& error) const {
        if (data_ || descriptor_ < 0) {
            if (offset >= size_) return 0;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
            std::memcpy(to, data_ + offset, n);
            return static_cast<std::ptrdiff_t>(n);
        }
#if !defined(_WIN32)
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n =
                ::pread(descriptor_, to + got, count - got, static_cast<off_t>(offset + got));
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno ? errno : EIO;
                return -1;
            }
            got += static_cast<std::size_t>(n);
        }
        return static_cast<std::ptrdiff_t>(got);
#else
        (void)error;
        return 0;
#endif
    }

private:
    const char* data_ = nullptr;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
};

// The frames of a run of whole lines, read on one thread. Its lines are those that start after
// the first line feed at or after `from` (the first run: from the start of the text) and at or
// before `to` (the last run: up to the end), so that runs meet at line ends without either
// looking at the other.
struct Chunk {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool first = false;
    bool last = false;
    std::vector<FrameRecord> frames;
    std::vector<BodyRecord> bodies;
    std::vector<std::uint8_t> timeGiven;
    std::size_t lines = 0;       // lines read, empty ones included
    std::size_t failedLine = 0;  // of the chunk, from 1; 0 while no line was rejected
    std::string problem;
    int readError = 0;
    bool outOfMemory = false;
};

// Reads the lines of one chunk into its frames and bodies.
class ChunkParser {
public:
    ChunkParser(Chunk& chunk, bool useFastPath) : chunk_(chunk) {
#if !defined(QUORVEL_SIM_JSON_SUBSET)
        if (useFastPath) fast_ = std::make_unique<FastLineReader>();
#else
        (void)useFastPath;  // the DOM subset has no On-Demand API
#endif
    }

    // One line of `length` bytes without its line feed, `available` bytes readable from
    // `begin` (the parser's padding included). False when the line is rejected.
    bool line(const char* begin, std::size_t length, std::size_t available);

private:
    Chunk& chunk_;
    simdjson::dom::parser parser_;
    LineParser lines_;
#if !defined(QUORVEL_SIM_JSON_SUBSET)
    std::unique_ptr<FastLineReader> fast_;
#endif
};

bool ChunkParser::line(const char* begin, std::size_t length, std::size_t available) {
    if (length && begin[length - 1] == '\r') --length;
    std::size_t k = 0;
    while (k < length && (begin[k] == ' ' || begin[k] == '\t')) ++k;
    if (k == length) return true;  // empty line
    FrameRecord frame;
    bool timeGiven = false;
#if !defined(QUORVEL_SIM_JSON_SUBSET)
    if (fast_) {
        const std::size_t bodiesBefore = chunk_.bodies.size();
        if (fast_->frame(begin, length, available, frame, chunk_.bodies, timeGiven)) {
            chunk_.frames.push_back(frame);
            chunk_.timeGiven.push_back(timeGiven);
            return true;
        }
        chunk_.bodies.resize(bodiesBefore);
        frame = FrameRecord{};
    }
#else
    (void)available;
#endif
    std::string rewritten;
    if (hasBareNegativeZero(begin, length)) {
        // Complete (padding included) before its bytes are handed to the parser.
        rewritten = withSignedZeros(begin, length);
        begin = rewritten.data();
        length = rewritten.size() - simdjson::SIMDJSON_PADDING;
    }
    auto parsed = parser_.parse(reinterpret_cast<const std::uint8_t*>(begin), length, false);
    if (parsed.error()) {
        chunk_.problem = jsonProblem(parsed.error());
        return false;
    }
    frame.firstBody = static_cast<std::uint32_t>(chunk_.bodies.size());
    if (!lines_.frame(parsed.value_unsafe(), frame, chunk_.bodies, timeGiven)) {
        chunk_.problem = lines_.problem();
        return false;
    }
    chunk_.frames.push_back(frame);
    chunk_.timeGiven.push_back(timeGiven);
    return true;
}

// A chunk's text passes through a buffer of its own, a block at a time; a line is parsed where
// it lies in the buffer, the parser's padding after the text read so far.
class ChunkBuffer {
public:
    static constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;

    ChunkBuffer(const Source& source, std::uint64_t offset, std::size_t capacity)
        : source_(source),
          offset_(offset),
          capacity_(capacity),
          data_(new char[capacity + kPadding]) {
        std::memset(data_.get(), 0, kPadding);
    }

    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::uint64_t offset() const { return offset_; }  // of data()[0] in the text
    int readError() const { return readError_; }

    // Drops the bytes before `keep` and reads on after the rest (a larger buffer when the rest
    // fills it). False at the end of the text or when the file cannot be read.
    bool more(std::size_t keep) {
        if (keep > 0) {
            std::memmove(data_.get(), data_.get() + keep, size_ - keep);
            offset_ += keep;
            size_ -= keep;
        }
        if (size_ == capacity_) {
            std::unique_ptr<char[]> larger(new char[2 * capacity_ + kPadding]);
            std::memcpy(larger.get(), data_.get(), size_);
            data_ = std::move(larger);
            capacity_ *= 2;
        }
        const std::ptrdiff_t got =
            source_.readAt(offset_ + size_, data_.get() + size_, capacity_ - size_, readError_);
        if (got > 0) size_ += static_cast<std::size_t>(got);
        std::memset(data_.get() + size_, 0, kPadding);
        return got > 0;
    }

private:
    const Source& source_;
    std::uint64_t offset_;
    std::size_t capacity_;
    std::size_t size_ = 0;
    std::unique_ptr<char[]> data_;
    int readError_ = 0;
};

// Reads the lines of `chunk` from `source`. Stops at the first line that is rejected.
void readChunk(const Source& source, Chunk& chunk, bool useFastPath) {
    // Read at a time: stays in the core's caches, and below the size from which the C library
    // maps each allocation afresh (a small file loaded again and again would page-fault its
    // buffer in every time).
    constexpr std::size_t kBlock = 64u << 10;
    const std::uint64_t end = chunk.last ? std::max(source.size(), chunk.from) : chunk.to;
    // About 1.2 kB of text per tracked body; reserving from the size keeps loading free of
    // repeated growth for typical files.
    const std::size_t size = static_cast<std::size_t>(end - chunk.from);
    chunk.frames.reserve(size / 2048 + 1);
    chunk.timeGiven.reserve(size / 2048 + 1);
    chunk.bodies.reserve(size / 1400 + 1);
    ChunkParser parser(chunk, useFastPath);
    ChunkBuffer buffer(source, chunk.first ? 0 : chunk.from,
                       static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size + 1)));
    std::size_t at = 0;  // where the next line starts in the buffer
    if (chunk.first) {
        while (buffer.size() < 3 && buffer.more(0)) {
        }
        if (buffer.size() >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0)
            at = 3;  // byte-order mark
    } else {
        for (;;) {  // on to the start of the next line
            const char* newline =
                static_cast<const char*>(std::memchr(buffer.data() + at, '\n', buffer.size() - at));
            if (newline) {
                at = static_cast<std::size_t>(newline - buffer.data()) + 1;
                break;
            }
            at = 0;
            if (!buffer.more(buffer.size())) break;
        }
    }
    for (;;) {
        if (!chunk.last && buffer.offset() + at > chunk.to) break;
        const char* newline = nullptr;
        std::size_t searched = 0;  // bytes after `at` known to hold no line feed
        for (;;) {
            newline = static_cast<const char*>(
                std::memchr(buffer.data() + at + searched, '\n', buffer.size() - at - searched));
            if (newline) break;
            searched = buffer.size() - at;
            const bool more = buffer.more(at);
            at = 0;
            if (!more) break;
        }
        if (buffer.readError()) break;
        if (!newline && at == buffer.size()) break;  // the end of the text
        const char* begin = buffer.data() + at;
        const std::size_t length =
            static_cast<std::size_t>((newline ? newline : buffer.data() + buffer.size()) - begin);
        at += length + (newline ? 1 : 0);
        ++chunk.lines;
        const std::size_t available =
            static_cast<std::size_t>(buffer.data() + buffer.size() - begin) + ChunkBuffer::kPadding;
        if (!parser.line(begin, length, available)) {
            chunk.failedLine = chunk.lines;
            return;
        }
    }
    chunk.readError = buffer.readError();
}

// A large text is cut into runs of whole lines read side by side by up to eight threads, one
// per 4 MB (lines do not depend on each other but for the default times, which are set once
// all are read).
// Without `useFastPath`, every line is read through the DOM path alone (the reference the
// fuzzer checks against). A file that cannot be read sets `readError`.
std::shared_ptr<Recording> parseSource(const Source& source, const std::string& name,
                                       std::string& error, int& readError,
                                       bool useFastPath = true) {
    const std::uint64_t size = source.size();
    constexpr std::uint64_t kSmallest = 4u << 20;  // bytes worth a thread of their own
    constexpr std::size_t kRunsPerThread = 4;
    const std::size_t cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const std::size_t threads = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(cores, size / kSmallest)));
    // Several runs a thread, taken in turn: a thread the machine holds back leaves its share
    // to the others rather than keeping all of them waiting.
    const std::size_t count = threads == 1 ? 1 : threads * kRunsPerThread;
    std::vector<Chunk> chunks(count);
    for (std::size_t c = 0; c < count; ++c) {
        chunks[c].from = size * c / count;
        chunks[c].to = size * (c + 1) / count;
        chunks[c].first = c == 0;
        chunks[c].last = c + 1 == count;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                readChunk(source, chunks[c], useFastPath);
            } catch (const std::bad_alloc&) {
                chunks[c].outOfMemory = true;
            }
        }
    };
    {
        std::vector<std::thread> helpers;
        struct Joiner {
            std::vector<std::thread>& threads;
            ~Joiner() {
                for (std::thread& thread : threads) thread.join();
            }
        } joiner{helpers};
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: those there are read the rest
            }
        }
        work();
    }
    for (const Chunk& chunk : chunks) {
        if (chunk.outOfMemory) throw std::bad_alloc();
        if (chunk.readError) {
            readError = chunk.readError;
            return nullptr;
        }
    }
    // The first rejected line of the file is in the first chunk that has one; the chunks
    // before it were read whole.
    std::size_t linesBefore = 0;
    for (const Chunk& chunk : chunks) {
        if (chunk.failedLine) {
            error =
                name + ":" + std::to_string(linesBefore + chunk.failedLine) + ": " + chunk.problem;
            return nullptr;
        }
        linesBefore += chunk.lines;
    }
    auto recording = std::make_shared<Recording>();
    std::size_t frames = 0;
    for (const Chunk& chunk : chunks) frames += chunk.frames.size();
    recording->frames.reserve(frames);
    std::vector<std::uint8_t> timeGiven;
    timeGiven.reserve(frames);
    for (Chunk& chunk : chunks) {
        const auto offset = static_cast<std::uint32_t>(recording->bodies.size());
        for (FrameRecord frame : chunk.frames) {
            frame.firstBody += offset;
            recording->frames.push_back(frame);
        }
        timeGiven.insert(timeGiven.end(), chunk.timeGiven.begin(), chunk.timeGiven.end());
        recording->bodies.append(std::move(chunk.bodies));  // kept where they were read
    }
    // A frame without "t" follows the one in front of it by one frame step; the first at 0.
    for (std::size_t i = 0; i < recording->frames.size(); ++i) {
        if (!timeGiven[i])
            recording->frames[i].t = i == 0 ? 0.0 : recording->frames[i - 1].t + kFrameStepMs;
    }
    recording->finishTiming();
    return recording;
}

// Reads the whole of a file that cannot be read at offsets (a pipe, a device; any file on
// Windows) into `content`; `cannotRead` makes the error.
template <class CannotRead>
std::shared_ptr<Recording> readWholeAndParse(std::FILE* file, const std::string& path,
                                             std::string& error, CannotRead cannotRead) {
    std::string content;
    char block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) content.append(block, got);
    if (std::ferror(file)) return cannotRead(std::strerror(errno ? errno : EIO));
    int readError = 0;
    auto recording =
        parseSource(Source::memory(content.data(), content.size()), path, error, readError);
    if (readError) return cannotRead(std::strerror(readError));
    return recording;
}

// Reads the file (anything but a directory) and parses it; `cannotRead` makes the error
// for a file that cannot be read.
template <class CannotRead>
std::shared_ptr<Recording> readAndParse(const std::string& path, std::string& error,
                                        CannotRead cannotRead) {
    // A directory opens for reading on some systems and announces a size of LONG_MAX.
    std::error_code ignored;
    const auto status = std::filesystem::status(fileName(path), ignored);
    if (std::filesystem::is_directory(status)) return cannotRead(std::strerror(EISDIR));
#if !defined(_WIN32)
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return cannotRead(std::strerror(errno));
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    struct stat about;
    if (::fstat(descriptor, &about) == 0 && S_ISREG(about.st_mode)) {
        int readError = 0;
        auto recording =
            parseSource(Source::file(descriptor, static_cast<std::uint64_t>(about.st_size)), path,
                        error, readError);
        if (readError) return cannotRead(std::strerror(readError));
        return recording;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(::fdopen(::dup(descriptor), "rb"),
                                                           &std::fclose);
#else
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(openFile(path, "rb"), &std::fclose);
#endif
    if (!opened) return cannotRead(std::strerror(errno));
    return readWholeAndParse(opened.get(), path, error, cannotRead);
}

// Parses text in memory; a failure to allocate is said as for a file.
std::shared_ptr<Recording> parseText(std::string_view text, const std::string& name,
                                     std::string& error, bool useFastPath) {
    try {
        int readError = 0;
        return parseSource(Source::memory(text.data(), text.size()), name, error, readError,
                           useFastPath);
    } catch (const std::bad_alloc&) {
        error = name + ": cannot read the recording (not enough memory)";
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<Recording> parseRecordingThroughDom(std::string_view text, const std::string& name,
                                                    std::string& error) {
    return parseText(text, name, error, false);
}

std::shared_ptr<Recording> parseRecording(std::string_view text, const std::string& name,
                                          std::string& error) {
    return parseText(text, name, error, true);
}

std::shared_ptr<Recording> loadRecording(const std::string& path, std::string& error) {
    auto cannotRead = [&](const std::string& reason) {
        error = path + ": cannot read the recording (" + reason + ")";
        return nullptr;
    };
    try {
        return readAndParse(path, error, cannotRead);
    } catch (const std::bad_alloc&) {
        return cannotRead("not enough memory");
    } catch (const std::exception& failure) {
        return cannotRead(failure.what());
    }
}

}  // namespace quorvel::sim
