#include "csv_export.h"

#include <charconv>
#include <cstring>

namespace quorvel::host {
namespace {

void appendText(std::string& out, std::string_view text) { out.append(text); }

}  // namespace

int appendCsvRows(const ExportFrame& frame, bool filtered, std::int64_t bodyFilter,
                  std::string& out) {
    // frame,time, once per frame.
    char prefix[64];
    char* end = std::to_chars(prefix, prefix + 24, frame.number).ptr;
    *end++ = ',';
    end = std::to_chars(end, prefix + 56, frame.seconds).ptr;
    *end++ = ',';
    const std::string_view framePrefix(prefix, static_cast<std::size_t>(end - prefix));

    int written = 0;
    for (int b = 0; b < frame.bodyCount; ++b) {
        const ExportBody& body = frame.bodies[b];
        if (filtered && body.id != bodyFilter) continue;
        ++written;
        char idText[32];
        char* idEnd = std::to_chars(idText, idText + 24, body.id).ptr;
        *idEnd++ = ',';
        const std::string_view id(idText, static_cast<std::size_t>(idEnd - idText));
        char handsText[40];
        const char* left = exportHandName(body.handLeft);
        const char* right = exportHandName(body.handRight);
        const std::size_t leftLength = std::strlen(left);
        const std::size_t rightLength = std::strlen(right);
        handsText[0] = ',';
        std::memcpy(handsText + 1, left, leftLength);
        handsText[1 + leftLength] = ',';
        std::memcpy(handsText + 2 + leftLength, right, rightLength);
        handsText[2 + leftLength + rightLength] = '\n';
        const std::string_view hands(handsText, 3 + leftLength + rightLength);

        for (int k = 0; k < kExportJoints; ++k) {
            const ExportJoint& joint = body.joints[k];
            appendText(out, framePrefix);
            appendText(out, id);
            appendText(out, exportJointName(k));
            out.push_back(',');
            appendText(out, exportStateName(joint.state));
            for (const InputNumber& n : joint.location) {
                out.push_back(',');
                appendText(out, n.text);
            }
            for (const InputNumber& n : joint.rotation) {
                out.push_back(',');
                appendText(out, n.text);
            }
            appendText(out, hands);
        }
    }
    return written;
}

}  // namespace quorvel::host
