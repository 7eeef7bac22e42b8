// The body model of a document through simdjson, which reads one about twenty times faster
// than the general parser (document.cpp): OSC needs the model of every document, so this parse
// lies on the way of every document to its receiver. It reads the shape the library writes
// and declines anything else (a string where a number goes, a joint named twice, an id that is
// not an integer, a number past 64 bits, ...), which the general parser then reads or rejects
// with its own message. So the model and the errors stay exactly the general parser's, which a
// test checks on a table of documents.
#include "document_fast_parse.h"

#include <simdjson.h>

#include <cstring>
#include <limits>

namespace quorvel::host {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// The member named key, the last of twins as with the general parser; false if none or if
// parent is no object.
bool member(element parent, std::string_view key, element& value) {
    object members;
    if (parent.get(members) != simdjson::SUCCESS) return false;
    bool found = false;
    for (const auto field : members) {
        if (field.key == key) {
            value = field.value;
            found = true;
        }
    }
    return found;
}

// A number as a float the way the general parser makes it (integers straight to float, others
// through double), NaN for null; false for any other type.
bool floatOf(element value, float& out) {
    switch (value.type()) {
        case element_type::INT64:
            out = static_cast<float>(value.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = static_cast<float>(value.get_uint64().value_unsafe());
            return true;
        case element_type::DOUBLE:
            out = static_cast<float>(value.get_double().value_unsafe());
            return true;
        case element_type::NULL_VALUE:
            out = std::numeric_limits<float>::quiet_NaN();
            return true;
        default:
            return false;
    }
}

// The members keys[0..N) of an object, each a number or null; false unless all are there.
template <std::size_t N>
bool floatsOf(element parent, const char* const (&keys)[N], std::array<float, N>& out) {
    element value;
    for (std::size_t k = 0; k < N; ++k) {
        if (!member(parent, keys[k], value) || !floatOf(value, out[k])) return false;
    }
    return true;
}

constexpr const char* xyz[3] = {"x", "y", "z"};
constexpr const char* xyzw[4] = {"x", "y", "z", "w"};

bool stringOf(element value, std::string& out) {
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS) return false;
    out.assign(text);
    return true;
}

bool readJoint(std::string_view name, element value, JointModel& joint) {
    if (!value.is_object()) return false;
    joint.name.assign(name);
    element member_;
    if (member(value, "state", member_) && !stringOf(member_, joint.state)) return false;
    if (!member(value, "location", member_) || !floatsOf(member_, xyz, joint.location)) {
        return false;
    }
    return !member(value, "rotation", member_) || floatsOf(member_, xyzw, joint.rotation);
}

bool readBody(element value, BodyModel& body) {
    element id;
    element joints;
    element hands;
    if (!member(value, "id", id) || !member(value, "joints", joints) ||
        !member(value, "hands", hands)) {
        return false;
    }
    // The id written back as the general parser does: an integer's digits.
    if (id.type() == element_type::INT64) {
        body.id = id.get_int64().value_unsafe();
        body.idText = std::to_string(body.id);
    } else if (id.type() == element_type::UINT64) {
        const std::uint64_t unsignedId = id.get_uint64().value_unsafe();
        body.id = static_cast<std::int64_t>(unsignedId);
        body.idText = std::to_string(unsignedId);
    } else {
        return false;
    }
    object jointMembers;
    if (joints.get(jointMembers) != simdjson::SUCCESS) return false;
    for (const auto field : jointMembers) {
        // Twins: the general parser keeps the first one's place and the last one's value.
        for (const JointModel& earlier : body.joints) {
            if (earlier.name == field.key) return false;
        }
        if (!readJoint(field.key, field.value, body.joints.emplace_back())) return false;
    }
    element hand;
    return member(hands, "left", hand) && stringOf(hand, body.handLeft) &&
           member(hands, "right", hand) && stringOf(hand, body.handRight);
}

}  // namespace

bool parseDocumentFast(const std::string& text, DocumentModel& model) {
    thread_local simdjson::dom::parser parser;
    thread_local std::unique_ptr<char[]> padded;
    thread_local std::size_t paddedSize = 0;
    if (paddedSize < text.size() + simdjson::SIMDJSON_PADDING) {
        paddedSize = 2 * text.size() + simdjson::SIMDJSON_PADDING;
        padded.reset(new char[paddedSize]);
    }
    std::memcpy(padded.get(), text.data(), text.size());
    std::memset(padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    element root;
    if (parser.parse(padded.get(), text.size(), false).get(root) != simdjson::SUCCESS ||
        !root.is_object()) {
        return false;
    }
    model = DocumentModel{};
    element value;
    if (member(root, "floorClipPlane", value) && !floatsOf(value, xyzw, model.floorClipPlane)) {
        return false;
    }
    if (member(root, "cameraHeight", value) && !floatOf(value, model.cameraHeight)) return false;
    std::int64_t frame = 0;
    if (!member(root, "frame", value) || value.get(frame) != simdjson::SUCCESS ||
        frame < std::numeric_limits<std::int32_t>::min() ||
        frame > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    model.frame = static_cast<std::int32_t>(frame);
    simdjson::dom::array bodies;
    if (!member(root, "bodies", value) || value.get(bodies) != simdjson::SUCCESS) return false;
    for (element body : bodies) {
        if (!readBody(body, model.bodies.emplace_back())) return false;
    }
    return true;
}

}  // namespace quorvel::host
