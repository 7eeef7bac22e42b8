// The fixed text of the frame document, and from it the size of the widest document: six
// bodies whose every number takes the most characters a float can print as.
#pragma once

#include <cstddef>
#include <string_view>

#include "frame_processing.h"
#include "name_tables.h"
#include "number_format.h"
#include "sensor_runtime.h"

namespace document_text {

inline constexpr std::string_view kHeaderStart = "{\n\"floorClipPlane\": {\"x\":";
inline constexpr std::string_view kNextY = ",\"y\":";
inline constexpr std::string_view kNextZ = ",\"z\":";
inline constexpr std::string_view kNextW = ",\"w\":";
inline constexpr std::string_view kCameraHeight = "}, \"cameraHeight\": ";
inline constexpr std::string_view kFrame = ",\n\"frame\": ";
inline constexpr std::string_view kBodies = ",\n\"bodies\": [";

inline constexpr std::string_view kBodySeparator = ",";
inline constexpr std::string_view kBodyId = "\n\t{\n\t\"id\": ";
inline constexpr std::string_view kJoints = ",\n\t\"joints\": {";

inline constexpr std::string_view kJointSeparator = ",";
inline constexpr std::string_view kJointName = "\n\t\t\"";
inline constexpr std::string_view kJointState = "\": {\n\t\t\t\"state\": \"";
inline constexpr std::string_view kLocation = "\",\n\t\t\t\"location\": {\"x\":";
inline constexpr std::string_view kRotation = "},\n\t\t\t\"rotation\": {\"x\":";
inline constexpr std::string_view kJointEnd = "}\n\t\t}";

inline constexpr std::string_view kHandLeft = "\n\t},\n\t\"hands\": {\n\t\t\"left\": \"";
inline constexpr std::string_view kHandRight = "\",\n\t\t\"right\": \"";
inline constexpr std::string_view kBodyEnd = "\"\n\t}\n}";

inline constexpr std::string_view kTrailer = "\n]\n}\n";

inline constexpr int kPlaneNumbers = 4;
inline constexpr int kLocationNumbers = 3;
inline constexpr int kRotationNumbers = 4;

constexpr std::size_t longestName(const std::string_view* names, int count) {
    std::size_t longest = kUnknownStateName.size();
    for (int i = 0; i < count; ++i) longest = names[i].size() > longest ? names[i].size() : longest;
    return longest;
}

constexpr std::size_t jointNamesLength() {
    std::size_t total = 0;
    for (const auto& name : jointNames) total += name.size();
    return total;
}

// One body's fixed characters, joint names included (the separator before it excluded).
inline constexpr std::size_t kBodyFixedLength =
    kBodyId.size() + kJoints.size() + (kJointCount - 1) * kJointSeparator.size() +
    kJointCount *
        (kJointName.size() + kJointState.size() + kLocation.size() + kNextY.size() + kNextZ.size() +
         kRotation.size() + kNextY.size() + kNextZ.size() + kNextW.size() + kJointEnd.size()) +
    jointNamesLength() + kHandLeft.size() + kHandRight.size() + kBodyEnd.size();
static_assert(kBodyFixedLength == 2776);

inline constexpr std::size_t kHeaderMaxLength =
    kHeaderStart.size() + kNextY.size() + kNextZ.size() + kNextW.size() + kCameraHeight.size() +
    kFrame.size() + kBodies.size() + (kPlaneNumbers + 1) * kMaxFixed3Length + kMaxInt32Length;

inline constexpr std::size_t kBodyMaxLength =
    kBodyFixedLength + kMaxInt64Length +
    kJointCount * longestName(trackingStateNames, kTrackingStateCount) +
    2 * longestName(handStateNames, kHandStateCount) +
    kJointCount * (kLocationNumbers + kRotationNumbers) * kMaxFixed3Length;

// The widest document, its terminating NUL included.
inline constexpr std::size_t kMaxDocumentLength = kHeaderMaxLength + BODY_COUNT * kBodyMaxLength +
                                                  (BODY_COUNT - 1) * kBodySeparator.size() +
                                                  kTrailer.size() + 1;

}  // namespace document_text

// Fixed blocks are copied in whole padded chunks of this size; the buffer keeps that much room
// past the widest document so such a copy never writes outside it.
inline constexpr std::size_t kTextBlockSize = 48;

static_assert(kDocumentBufferSize == document_text::kMaxDocumentLength + kTextBlockSize,
              "the public buffer size is the widest document and the block copies' room past it");
