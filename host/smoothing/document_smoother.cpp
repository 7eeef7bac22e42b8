#include "document_smoother.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvel::host {
namespace {

constexpr const char* kJointNames[25] = {
    "SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft",
    "HandLeft", "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft",
    "KneeLeft", "AnkleLeft", "FootLeft", "HipRight", "KneeRight", "AnkleRight", "FootRight",
    "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight"};

// A forward-only reader over the document text that copies what it passes into out.
class Cursor {
 public:
  Cursor(std::string_view text, std::string& out) : text_(text), out_(out) {}

  bool expect(std::string_view literal) {
    if (text_.compare(at_, literal.size(), literal) != 0) return false;
    at_ += literal.size();
    return true;
  }
  // Moves to just after the next occurrence of c.
  bool skipPast(char c) {
    const void* found = std::memchr(text_.data() + at_, c, text_.size() - at_);
    if (found == nullptr) return false;
    at_ = static_cast<const char*>(found) - text_.data() + 1;
    return true;
  }
  // A signed decimal integer.
  bool integer(std::int64_t& value) {
    std::size_t i = at_;
    const bool negative = i < text_.size() && text_[i] == '-';
    if (negative) ++i;
    const std::size_t digitsStart = i;
    std::uint64_t magnitude = 0;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text_[i] - '0');
      ++i;
    }
    if (i == digitsStart || i - digitsStart > 19) return false;
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    at_ = i;
    return true;
  }
  // A number as the document writes it ("-1.234", "12.000") or null; the number's first
  // character is at *start, its end at the cursor afterwards.
  bool number(double& value, bool& isNull, std::size_t& start) {
    start = at_;
    if (expect("null")) {
      isNull = true;
      return true;
    }
    isNull = false;
    std::size_t i = at_;
    const bool negative = i < text_.size() && text_[i] == '-';
    if (negative) ++i;
    const std::size_t digitsStart = i;
    std::uint64_t whole = 0;
    while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9' && i - digitsStart < 15) {
      whole = whole * 10 + static_cast<std::uint64_t>(text_[i] - '0');
      ++i;
    }
    if (i == digitsStart || i + 4 > text_.size() || text_[i] != '.') return false;
    std::uint64_t thousandths = whole;
    for (std::size_t k = 1; k <= 3; ++k) {
      const char c = text_[i + k];
      if (c < '0' || c > '9') return false;
      thousandths = thousandths * 10 + static_cast<std::uint64_t>(c - '0');
    }
    at_ = i + 4;
    value = static_cast<double>(thousandths) / 1000.0;
    if (negative) value = -value;
    return true;
  }
  // Copies the text from the last copied position up to start, then the replacement.
  void replace(std::size_t start, std::size_t end, std::string_view replacement) {
    out_.append(text_.data() + copied_, start - copied_);
    out_.append(replacement);
    copied_ = end;
  }
  std::size_t at() const { return at_; }
  bool atEnd() const { return at_ == text_.size(); }
  void finish() { out_.append(text_.data() + copied_, text_.size() - copied_); }

 private:
  std::string_view text_;
  std::string& out_;
  std::size_t at_ = 0;
  std::size_t copied_ = 0;
};

// %.3f of a finite value, as the library writes its numbers (a minus sign whenever the sign
// bit is set); returns the length.
int formatFixed3(double value, char* text) {
  const double scaled = std::round(std::fabs(value) * 1000.0);
  if (!(scaled < 1e15)) return std::snprintf(text, 48, "%.3f", value);
  std::uint64_t thousandths = static_cast<std::uint64_t>(scaled);
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + thousandths % 10);
    thousandths /= 10;
  } while (thousandths != 0 || n < 4);
  int length = 0;
  if (std::signbit(value)) text[length++] = '-';
  for (int i = n - 1; i >= 3; --i) text[length++] = digits[i];
  text[length++] = '.';
  for (int i = 2; i >= 0; --i) text[length++] = digits[i];
  return length;
}

int trackingState(std::string_view name) {
  if (name == "Tracked") return 2;
  if (name == "Inferred") return 1;
  return 0;
}

}  // namespace

DocumentSmoother::DocumentSmoother(const SmoothingSettings& settings) : settings_(settings) {
  bodies_.reserve(6);
}

DocumentSmoother::BodyState& DocumentSmoother::body(std::int64_t id) {
  for (BodyState& state : bodies_) {
    if (state.id == id) return state;
  }
  bodies_.emplace_back();
  bodies_.back().id = id;
  return bodies_.back();
}

bool DocumentSmoother::smooth(std::string_view document, std::string& out) {
  out.clear();
  out.reserve(document.size() + 64);
  if (settings_.kind == SmoothingSettings::Kind::none) {
    out.assign(document);
    return true;
  }
  Cursor cursor(document, out);
  auto fail = [&] {
    out.assign(document);
    return false;
  };

  std::int64_t frame = 0;
  if (!cursor.expect("{\n\"floorClipPlane\": {") || !cursor.skipPast('}') ||
      !cursor.expect(", \"cameraHeight\": ") || !cursor.skipPast(',') ||
      !cursor.expect("\n\"frame\": ") || !cursor.integer(frame) ||
      !cursor.expect(",\n\"bodies\": [")) {
    return fail();
  }
  if (frame <= lastFrame_) bodies_.clear();  // a new run
  lastFrame_ = frame;
  const double time = static_cast<double>(frame) / kDocumentFramesPerSecond;
  for (BodyState& state : bodies_) state.seen = false;

  char text[3][48];
  for (int index = 0;; ++index) {
    if (index > 0 && !cursor.expect(",")) break;
    std::int64_t id = 0;
    if (!cursor.expect("\n\t{\n\t\"id\": ") || !cursor.integer(id) ||
        !cursor.expect(",\n\t\"joints\": {")) {
      return fail();
    }
    BodyState& state = body(id);
    state.seen = true;
    for (int k = 0; k < 25; ++k) {
      if (k > 0 && !cursor.expect(",")) return fail();
      if (!cursor.expect("\n\t\t\"") || !cursor.expect(kJointNames[k]) ||
          !cursor.expect("\": {\n\t\t\t\"state\": \"")) {
        return fail();
      }
      const std::size_t stateStart = cursor.at();
      if (!cursor.skipPast('"')) return fail();
      const int jointState =
          trackingState(document.substr(stateStart, cursor.at() - 1 - stateStart));
      if (!cursor.expect(",\n\t\t\t\"location\": {\"x\":")) return fail();
      double value[3];
      bool isNull[3];
      std::size_t start[3];
      std::size_t end[3];
      static constexpr std::string_view kBetween[3] = {",\"y\":", ",\"z\":", "}"};
      for (int axis = 0; axis < 3; ++axis) {
        if (!cursor.number(value[axis], isNull[axis], start[axis])) return fail();
        end[axis] = cursor.at();
        if (!cursor.expect(kBetween[axis])) return fail();
      }
      JointState& joint = state.joints[k];
      if (isNull[0] || isNull[1] || isNull[2]) {
        joint.started = false;  // a gap in the data: start again after it
        for (OneEuroFilter& filter : joint.oneEuro) filter.reset();
        joint.holt.reset();
      } else {
        double smoothed[3];
        if (settings_.kind == SmoothingSettings::Kind::oneEuro) {
          for (int axis = 0; axis < 3; ++axis) {
            smoothed[axis] = joint.oneEuro[axis].filter(value[axis], time, settings_.oneEuro);
          }
        } else {
          const Vec3 result =
              joint.holt.filter({value[0], value[1], value[2]}, jointState, settings_.holt);
          smoothed[0] = result.x;
          smoothed[1] = result.y;
          smoothed[2] = result.z;
        }
        joint.started = true;
        for (int axis = 0; axis < 3; ++axis) {
          const int length = formatFixed3(smoothed[axis], text[axis]);
          cursor.replace(start[axis], end[axis], std::string_view(text[axis], length));
        }
      }
      if (!cursor.expect(",\n\t\t\t\"rotation\": {") || !cursor.skipPast('}') ||
          !cursor.expect("\n\t\t}")) {
        return fail();
      }
    }
    if (!cursor.expect("\n\t},\n\t\"hands\": {") || !cursor.skipPast('}') ||
        !cursor.expect("\n}")) {
      return fail();
    }
  }
  if (!cursor.expect("\n]\n}\n") || !cursor.atEnd()) return fail();
  cursor.finish();

  // Bodies that left start afresh when they come back.
  std::erase_if(bodies_, [](const BodyState& state) { return !state.seen; });
  return true;
}

}  // namespace quorvel::host
