#include "csv_export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "body_names.h"

namespace quorvel::host {
namespace {

// A name and the comma after it, in a fixed-size field so that it is copied whole.
struct Field {
    char text[16] = {};
    std::size_t size = 0;
};

constexpr Field field(const char* name) {
    Field f;
    while (name[f.size] != '\0') {
        f.text[f.size] = name[f.size];
        ++f.size;
    }
    f.text[f.size++] = ',';
    return f;
}

const std::array<Field, kExportJoints> kJointFields = [] {
    std::array<Field, kExportJoints> fields;
    for (int k = 0; k < kExportJoints; ++k) fields[k] = field(kJointNames[k]);
    return fields;
}();

// Indexed by state + 1: -1 (a value outside the known ones) is "Unknown".
const std::array<Field, 4> kStateFields = [] {
    std::array<Field, 4> fields;
    for (int s = -1; s < 3; ++s) fields[s + 1] = field(exportStateName(s));
    return fields;
}();

// A text of the input: up to kExportTextPadding bytes are copied in one fixed-size piece (the
// reader leaves that many readable bytes after every text; out has room for them).
char* copyText(char* out, std::string_view text) {
    if (text.size() <= kExportTextPadding) {
        std::memcpy(out, text.data(), kExportTextPadding);
    } else {
        std::memcpy(out, text.data(), text.size());
    }
    return out + text.size();
}

// count numbers separated by commas. Numbers that stand side by side in the input with one
// comma between them (a recording's arrays) are that text already, copied at once.
char* copyNumbers(char* out, const InputNumber* numbers, int count) {
    const std::string_view first = numbers[0].text;
    const std::string_view last = numbers[count - 1].text;
    std::size_t total = static_cast<std::size_t>(count - 1);
    bool present = true;
    for (int i = 0; i < count; ++i) {
        total += numbers[i].text.size();
        present = present && !numbers[i].text.empty();
    }
    if (present && last.data() + last.size() - first.data() == static_cast<std::ptrdiff_t>(total)) {
        return copyText(out, std::string_view(first.data(), total));
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) *out++ = ',';
        if (!numbers[i].text.empty()) out = copyText(out, numbers[i].text);
    }
    return out;
}

// The most a row takes besides its numbers, fixed-size copies included.
constexpr std::size_t kRowRoom = 128 + sizeof(Field) * 2 + 2 * kExportTextPadding + 64;

}  // namespace

void CsvRows::append(std::string_view bytes) {
    char* at = reserve(bytes.size());
    std::memcpy(at, bytes.data(), bytes.size());
    end(at + bytes.size());
}

char* CsvRows::reserve(std::size_t bytes) {
    if (capacity_ - size_ < bytes) {
        const std::size_t capacity = std::max(capacity_ * 2, size_ + bytes + (1 << 16));
        std::unique_ptr<char[]> data(new char[capacity]);
        if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

int appendCsvRows(const ExportFrame& frame, bool filtered, std::int64_t bodyFilter, CsvRows& out) {
    // frame,time,id, the start of every row of a body; copied whole from a zeroed buffer.
    char head[96] = {};
    char* const idStart = [&] {
        char* end = std::to_chars(head, head + 24, frame.number).ptr;
        *end++ = ',';
        end = std::to_chars(end, end + 32, frame.seconds).ptr;
        *end++ = ',';
        return end;
    }();

    int written = 0;
    for (int b = 0; b < frame.bodyCount; ++b) {
        const ExportBody& body = frame.bodies[b];
        if (filtered && body.id != bodyFilter) continue;
        ++written;
        char* headEnd = std::to_chars(idStart, idStart + 24, body.id).ptr;
        *headEnd++ = ',';
        std::fill(headEnd, head + sizeof head, '\0');
        const std::size_t headSize = static_cast<std::size_t>(headEnd - head);

        // ,handLeft,handRight and the line's end, the same for every row of the body.
        char tail[32] = {};
        const std::string_view left = exportHandName(body.handLeft);
        const std::string_view right = exportHandName(body.handRight);
        std::size_t tailSize = 0;
        tail[tailSize++] = ',';
        left.copy(tail + tailSize, left.size());
        tailSize += left.size();
        tail[tailSize++] = ',';
        right.copy(tail + tailSize, right.size());
        tailSize += right.size();
        tail[tailSize++] = '\n';

        std::size_t texts = 0;
        for (const ExportJoint& joint : body.joints) {
            for (const InputNumber& n : joint.location) texts += n.text.size();
            for (const InputNumber& n : joint.rotation) texts += n.text.size();
        }
        char* at = out.reserve(kExportJoints * kRowRoom + texts);
        for (int k = 0; k < kExportJoints; ++k) {
            const ExportJoint& joint = body.joints[k];
            std::memcpy(at, head, sizeof head);
            at += headSize;
            std::memcpy(at, kJointFields[k].text, sizeof(Field::text));
            at += kJointFields[k].size;
            const Field& state = kStateFields[joint.state + 1];
            std::memcpy(at, state.text, sizeof(Field::text));
            at += state.size;
            at = copyNumbers(at, joint.location, 3);
            *at++ = ',';
            at = copyNumbers(at, joint.rotation, 4);
            std::memcpy(at, tail, sizeof tail);
            at += tailSize;
        }
        out.end(at);
    }
    return written;
}

}  // namespace quorvel::host
