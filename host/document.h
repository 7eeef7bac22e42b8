// One delivered document on its way through the host's pipeline: the text as the library
// delivered it (or as a filter rewrote it), the run it belongs to, and a parsed body model that
// is built on first use, so that the outputs that need numbers (OSC, MQTT, fusion) share one
// parse and the others (files, WebSocket) never pay for one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::host {

struct JointModel {
    std::string name;                 // "SpineBase" ... "ThumbRight", in the document's order
    std::string state;                // "Tracked", "Inferred", "Not Tracked"
    std::array<float, 3> location{};  // metres; NaN where the document has null
    std::array<float, 4> rotation{};  // x, y, z, w; NaN where the document has null
};

struct BodyModel {
    std::int64_t id = 0;
    std::string idText;  // the id exactly as the document writes it
    std::vector<JointModel> joints;
    std::string handLeft;
    std::string handRight;
};

struct DocumentModel {
    std::array<float, 4> floorClipPlane{};
    float cameraHeight = 0.0f;
    std::int32_t frame = 0;
    std::vector<BodyModel> bodies;
};

class Document {
public:
    Document(std::string text, std::size_t run) : text_(std::move(text)), run_(run) {}

    const std::string& text() const { return text_; }
    // The run (0, 1, ...) of the track command that delivered it.
    std::size_t run() const { return run_; }

    // The parsed body model, or null when the text is not a frame document (parseError() says
    // why). Parsed once, on first use; call only from the writer thread.
    const DocumentModel* model() const;
    const std::string& parseError() const;

    // A filter's result: new text (and, optionally, the model it was written from).
    void replace(std::string text, std::shared_ptr<const DocumentModel> model = nullptr);
    // The text for a filter to change in place; the model is parsed again on next use.
    std::string& editText();

private:
    std::string text_;
    std::size_t run_ = 0;
    mutable bool parsed_ = false;
    mutable std::shared_ptr<const DocumentModel> model_;
    mutable std::string parseError_;
};

// Parses a frame document as the library writes it. false with error saying what is wrong.
bool parseDocument(const std::string& text, DocumentModel& model, std::string& error);
// The same through the general JSON parser alone (parseDocument reads the library's documents
// faster where it can, with the same result).
bool parseDocumentGeneral(const std::string& text, DocumentModel& model, std::string& error);

}  // namespace quorvel::host
