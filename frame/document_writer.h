// Writes the frame document, fragment by fragment, into a buffer of kDocumentBufferSize
// characters. The buffer's size covers the widest possible document, so the writer needs no
// bounds checks; fixed text is copied in blocks and numbers are written without printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "document_format.h"
#include "joint_conversion.h"
#include "name_tables.h"
#include "number_format.h"
#include "sensor_runtime.h"

// A piece of fixed text padded to kTextBlockSize characters, copied whole and advanced by
// its length.
struct TextBlock {
    char text[kTextBlockSize] = {};
    std::size_t length = 0;
};

namespace document_blocks {

template <std::size_t Count>
constexpr TextBlock join(const std::string_view (&parts)[Count]) {
    TextBlock block;
    for (const auto& part : parts)
        for (char c : part) block.text[block.length++] = c;
    return block;
}

// Everything from the separator before joint k up to its state name.
constexpr auto makeJointOpenings() {
    struct Table {
        TextBlock blocks[kJointCount];
    } table;
    using namespace document_text;
    for (int k = 0; k < kJointCount; ++k) {
        const std::string_view separator = k == 0 ? std::string_view() : kJointSeparator;
        const std::string_view parts[] = {separator, kJointName, jointNames[k], kJointState};
        table.blocks[k] = join(parts);
    }
    return table;
}

// A state name and the text after it, up to the first number of the location. The slot past
// the table is the name of an unknown value.
constexpr auto makeStateClosings() {
    struct Table {
        TextBlock blocks[kTrackingStateCount + 1];
    } table;
    for (int s = 0; s <= kTrackingStateCount; ++s) {
        const std::string_view parts[] = {trackingStateName(s), document_text::kLocation};
        table.blocks[s] = join(parts);
    }
    return table;
}

constexpr auto makeHandClosings(std::string_view after) {
    struct Table {
        TextBlock blocks[kHandStateCount + 1];
    } table;
    for (int s = 0; s <= kHandStateCount; ++s) {
        const std::string_view parts[] = {handStateName(s), after};
        table.blocks[s] = join(parts);
    }
    return table;
}

inline constexpr auto kJointOpenings = makeJointOpenings();
inline constexpr auto kStateClosings = makeStateClosings();
inline constexpr auto kLeftHandClosings = makeHandClosings(document_text::kHandRight);
inline constexpr auto kRightHandClosings = makeHandClosings(document_text::kBodyEnd);

// A fixed text padded with NULs to whole 8-character words, so that it is copied in a few
// full-width stores; the writer advances by the text's own length.
template <const std::string_view& Text>
struct PaddedText {
    static constexpr std::size_t kSize = (Text.size() + 7) / 8 * 8;
    struct Bytes {
        char text[kSize];
    };
    static constexpr Bytes kBytes = [] {
        Bytes bytes{};
        for (std::size_t i = 0; i < Text.size(); ++i) bytes.text[i] = Text[i];
        return bytes;
    }();
    static_assert(kSize <= kTextBlockSize,
                  "the buffer's room past the widest document covers the padding");
};

}  // namespace document_blocks

static_assert(kFixed3Reach <= static_cast<int>(kTextBlockSize),
              "the buffer's room past the widest document covers a number's scratch");

class DocumentWriter {
public:
    // buffer: kDocumentBufferSize characters; the document starts at its first character.
    explicit DocumentWriter(char* buffer) noexcept : begin_(buffer), cursor_(buffer) {}

    void header(const Vector4& floorClipPlane, float cameraHeight,
                std::int32_t frameNumber) noexcept {
        using namespace document_text;
        text<document_text::kHeaderStart>();
        number(floorClipPlane.x);
        text<document_text::kNextY>();
        number(floorClipPlane.y);
        text<document_text::kNextZ>();
        number(floorClipPlane.z);
        text<document_text::kNextW>();
        number(floorClipPlane.w);
        text<document_text::kCameraHeight>();
        number(cameraHeight);
        text<document_text::kFrame>();
        cursor_ = writeInt32(cursor_, frameNumber);
        text<document_text::kBodies>();
    }

    void beginBody(bool first, std::int64_t id) noexcept {
        using namespace document_text;
        if (!first) text<document_text::kBodySeparator>();
        text<document_text::kBodyId>();
        cursor_ = writeInt64(cursor_, id);
        text<document_text::kJoints>();
    }

    void joint(int index, std::int32_t trackingState, const JointValues& values) noexcept {
        using namespace document_text;
        block(document_blocks::kJointOpenings.blocks[index]);
        block(document_blocks::kStateClosings.blocks[trackingStateIndex(trackingState)]);
        number(values.location[0]);
        text<document_text::kNextY>();
        number(values.location[1]);
        text<document_text::kNextZ>();
        number(values.location[2]);
        text<document_text::kRotation>();
        number(values.rotation[0]);
        text<document_text::kNextY>();
        number(values.rotation[1]);
        text<document_text::kNextZ>();
        number(values.rotation[2]);
        text<document_text::kNextW>();
        number(values.rotation[3]);
        text<document_text::kJointEnd>();
    }

    void endBody(std::int32_t handLeftState, std::int32_t handRightState) noexcept {
        text<document_text::kHandLeft>();
        block(document_blocks::kLeftHandClosings.blocks[handStateIndex(handLeftState)]);
        block(document_blocks::kRightHandClosings.blocks[handStateIndex(handRightState)]);
    }

    // Writes the trailer and the terminating NUL.
    void trailer() noexcept {
        text<document_text::kTrailer>();
        *cursor_ = '\0';
    }

    // Characters written so far, the NUL excluded.
    std::size_t length() const noexcept { return static_cast<std::size_t>(cursor_ - begin_); }

private:
    template <const std::string_view& Text>
    void text() noexcept {
        using Padded = document_blocks::PaddedText<Text>;
        std::memcpy(cursor_, Padded::kBytes.text, Padded::kSize);
        cursor_ += Text.size();
    }
    void block(const TextBlock& fixed) noexcept {
        std::memcpy(cursor_, fixed.text, kTextBlockSize);
        cursor_ += fixed.length;
    }
    void number(float value) noexcept { cursor_ = writeFixed3(cursor_, value); }

    char* begin_;
    char* cursor_;
};
