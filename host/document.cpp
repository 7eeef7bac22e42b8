/*
 * Turns a document's JSON text into a DocumentModel and keeps the result with the Document. Where
 * the fast parser is built in it goes first, and the general parser decides whatever it declines.
 * Document parses on demand and remembers success and failure alike, until replace() or editText()
 * resets that state.
 */
#include "document.h"

#include <limits>
#include <nlohmann/json.hpp>

#if QUORVEL_DOCUMENT_FAST_PARSE
#include "document_fast_parse.h"
#endif

namespace quorvel::host {

namespace {

using Json = nlohmann::ordered_json;

// Anything but a number, null included, becomes NaN, so one null coordinate does not cost the
// whole document.
float numberOf(const Json& value) {
    return value.is_number() ? value.get<float>() : std::numeric_limits<float>::quiet_NaN();
}

template <std::size_t N>
std::array<float, N> numbersOf(const Json& object, const char (&keys)[N][2]) {
    std::array<float, N> numbers{};
    // at() throws for an absent key or a non-object, which parseDocumentGeneral turns into its
    // error.
    for (std::size_t k = 0; k < N; ++k) numbers[k] = numberOf(object.at(keys[k]));
    return numbers;
}

constexpr char xyz[3][2] = {"x", "y", "z"};
constexpr char xyzw[4][2] = {"x", "y", "z", "w"};

}  // namespace

bool parseDocument(const std::string& text, DocumentModel& model, std::string& error) {
#if QUORVEL_DOCUMENT_FAST_PARSE
    // The library's documents, quickly; whatever that declines, the general parser below.
    DocumentModel fast;
    // Parsed into a local, because a declined attempt may leave its target half filled.
    if (parseDocumentFast(text, fast)) {
        model = std::move(fast);
        return true;
    }
#endif
    return parseDocumentGeneral(text, model, error);
}

bool parseDocumentGeneral(const std::string& text, DocumentModel& model, std::string& error) {
    // Key order matters: joints keep the document's order.
    const Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("bodies") ||
        !parsed["bodies"].is_array() || !parsed.contains("frame")) {
        error = "not a frame document";
        return false;
    }
    try {
        model = DocumentModel{};
        if (parsed.contains("floorClipPlane"))
            model.floorClipPlane = numbersOf(parsed["floorClipPlane"], xyzw);
        if (parsed.contains("cameraHeight")) model.cameraHeight = numberOf(parsed["cameraHeight"]);
        model.frame = parsed["frame"].get<std::int32_t>();
        for (const Json& body : parsed["bodies"]) {
            BodyModel& out = model.bodies.emplace_back();
            const Json& id = body.at("id");
            out.idText = id.dump();
            // An id above the signed range wraps: 18446744073709551615 becomes -1 here, while
            // idText keeps its digits.
            out.id = id.is_number_unsigned() ? static_cast<std::int64_t>(id.get<std::uint64_t>())
                                             : id.get<std::int64_t>();
            for (const auto& [name, joint] : body.at("joints").items()) {
                JointModel& j = out.joints.emplace_back();
                j.name = name;
                if (joint.contains("state")) j.state = joint["state"].get<std::string>();
                j.location = numbersOf(joint.at("location"), xyz);
                if (joint.contains("rotation")) j.rotation = numbersOf(joint["rotation"], xyzw);
            }
            out.handLeft = body.at("hands").at("left").get<std::string>();
            out.handRight = body.at("hands").at("right").get<std::string>();
        }
    } catch (const nlohmann::json::exception& problem) {
        error = std::string("not a frame document: ") + problem.what();
        return false;
    }
    return true;
}

const DocumentModel* Document::model() const {
    if (!parsed_) {
        // Set before the parse, so that a text that fails is not parsed again on each call.
        parsed_ = true;
        auto model = std::make_shared<DocumentModel>();
        if (parseDocument(text_, *model, parseError_)) model_ = std::move(model);
    }
    return model_.get();
}

const std::string& Document::parseError() const {
    // Forces the parse, without which the message could still be empty for a bad text.
    model();
    return parseError_;
}

void Document::replace(std::string text, std::shared_ptr<const DocumentModel> model) {
    text_ = std::move(text);
    model_ = std::move(model);
    // Without a model, the next model() call parses the new text; a given one is used unchecked.
    parsed_ = model_ != nullptr;
    parseError_.clear();
}

std::string& Document::editText() {
    // Dropped before the caller edits, so edits made through the reference after a later model()
    // call go unnoticed.
    model_.reset();
    parsed_ = false;
    parseError_.clear();
    return text_;
}

}  // namespace quorvel::host
