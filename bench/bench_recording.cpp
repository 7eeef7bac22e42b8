#include "bench_recording.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fake_body.h"

namespace {

class LineWriter {
public:
    void text(const char* fixed) { line_ += fixed; }
    void number(float value) {
        char digits[32];
        line_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    void integer(std::uint64_t value) {
        char digits[32];
        line_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    void milliseconds(double value) {
        char digits[32];
        line_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    std::string& line() { return line_; }

private:
    std::string line_;
};

}  // namespace

TemporaryRecording::TemporaryRecording(int frames, double stepMs) : frames_(frames) {
    const char* directory = std::getenv("TMPDIR");
    std::string pattern = std::string(directory && *directory ? directory : "/tmp") + "/quorvel-bench-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) throw std::runtime_error("cannot create a temporary recording in " + pattern);
    close(descriptor);
    path_ = pattern;
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path_);

    FakeBody people[2] = {FakeBody::realistic(11), FakeBody::realistic(12)};
    LineWriter out;
    for (int f = 0; f < frames; ++f) {
        out.line().clear();
        out.text("{");
        if (stepMs > 0) {
            out.text("\"t\":");
            out.milliseconds(f * stepMs);
            out.text(",");
        }
        out.text("\"floorClipPlane\":[");
        const float tilt = 0.17f + 0.001f * std::sin(f * 0.01f);
        out.number(0.0123f);
        out.text(",");
        out.number(std::cos(tilt));
        out.text(",");
        out.number(std::sin(tilt));
        out.text(",");
        out.number(0.8812f);
        out.text("],\"bodies\":[");
        for (int b = 0; b < 2; ++b) {
            const FakeBody& person = people[b];
            if (b > 0) out.text(",");
            out.text("{\"id\":");
            out.integer(person.id);
            out.text(",\"joints\":[");
            // Each person sways and breathes: every joint moves by a few centimetres.
            const float sway = 0.05f * std::sin(f * 0.02f + b);
            const float bob = 0.01f * std::sin(f * 0.1f + b);
            for (int k = 0; k < JointType_Count; ++k) {
                const Joint& j = person.joints[k];
                if (k > 0) out.text(",");
                out.text("[");
                out.number(j.Position.X + sway);
                out.text(",");
                out.number(j.Position.Y + bob);
                out.text(",");
                out.number(j.Position.Z - sway);
                out.text(",");
                out.integer(static_cast<std::uint64_t>(j.TrackingState));
                out.text("]");
            }
            out.text("],\"orientations\":[");
            for (int k = 0; k < JointType_Count; ++k) {
                const Vector4& q = person.orientations[k].Orientation;
                const float turn = 0.02f * std::sin(f * 0.05f + k);
                const float c = std::cos(turn), s = std::sin(turn);
                if (k > 0) out.text(",");
                out.text("[");
                out.number(q.x * c - q.y * s);
                out.text(",");
                out.number(q.x * s + q.y * c);
                out.text(",");
                out.number(q.z);
                out.text(",");
                out.number(q.w);
                out.text("]");
            }
            out.text("],\"handLeft\":2,\"handRight\":3}");
        }
        out.text("]}\n");
        if (std::fwrite(out.line().data(), 1, out.line().size(), file) != out.line().size()) {
            std::fclose(file);
            throw std::runtime_error("cannot write " + path_);
        }
        bytes_ += out.line().size();
    }
    if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path_);
}

TemporaryRecording::~TemporaryRecording() {
    if (!path_.empty()) std::remove(path_.c_str());
}
