#include "document_smoother.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel::host {
namespace {

// The layout's landmarks (the library's fragments).
constexpr std::string_view kFrameKey = "\n\"frame\": ";
constexpr std::string_view kBodiesOpen = ",\n\"bodies\": [";
constexpr std::string_view kBodyOpen = "\n\t{\n\t\"id\": ";
constexpr std::string_view kLocationOpen = "{\"x\":";
constexpr std::string_view kY = ",\"y\":";
constexpr std::string_view kZ = ",\"z\":";
constexpr std::string_view kTrailer = "\n]\n}\n";
constexpr std::string_view kJointsOpen = ",\n\t\"joints\": {";
// A joint: [","] kJointName NAME kJointState STATE kJointLocation x kY y kZ z "}"
// kJointRotation x ",\"y\":" y ",\"z\":" z ",\"w\":" w kJointClose.
constexpr std::string_view kJointName = "\n\t\t\"";
constexpr std::string_view kJointState = "\": {\n\t\t\t\"state\": \"";
constexpr std::string_view kJointLocation = "\",\n\t\t\t\"location\": {\"x\":";
constexpr std::string_view kJointRotation = ",\n\t\t\t\"rotation\": {\"x\":";
constexpr std::string_view kJointClose = "}\n\t\t}";
constexpr std::size_t kJointNameLength[25] = {9, 8, 4, 4, 12, 9,  9, 8,  13, 10, 10, 9, 7,
                                              8, 9, 8, 8, 9,  10, 9, 13, 11, 9,  12, 10};

bool at(const char* p, const char* end, std::string_view literal) {
    return static_cast<std::size_t>(end - p) >= literal.size() &&
           std::memcmp(p, literal.data(), literal.size()) == 0;
}

const char* find(const char* p, const char* end, char c) {
    return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

// A decimal integer; null when there is none.
const char* readInteger(const char* p, const char* end, std::int64_t& value) {
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* digits = p;
    std::uint64_t magnitude = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 19) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    if (p == digits) return nullptr;
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return p;
}

// A number with three decimals as whole thousandths ("-1.234" -> -1234), or null (isNull);
// returns the end, or null when it is neither.
const char* readThousandths(const char* p, const char* end, std::int64_t& value, bool& isNull) {
    if (at(p, end, "null")) {
        isNull = true;
        return p + 4;
    }
    isNull = false;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    // The usual case, one digit before the point: "d.ddd".
    if (end - p >= 5 && p[1] == '.') {
        const unsigned d0 = static_cast<unsigned>(p[0] - '0'),
                       d1 = static_cast<unsigned>(p[2] - '0'),
                       d2 = static_cast<unsigned>(p[3] - '0'),
                       d3 = static_cast<unsigned>(p[4] - '0');
        if ((d0 | d1 | d2 | d3) < 10) {
            const std::int64_t thousandths = d0 * 1000 + d1 * 100 + d2 * 10 + d3;
            value = negative ? -thousandths : thousandths;
            return p + 5;
        }
    }
    const char* digits = p;
    std::int64_t whole = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 15) {
        whole = whole * 10 + (*p - '0');
        ++p;
    }
    if (p == digits || end - p < 4 || *p != '.') return nullptr;
    for (int k = 1; k <= 3; ++k) {
        if (p[k] < '0' || p[k] > '9') return nullptr;
        whole = whole * 10 + (p[k] - '0');
    }
    value = negative ? -whole : whole;
    return p + 4;
}

// ".000" to ".999", four characters each.
struct FractionTable {
    char text[1000][4];
};
constexpr FractionTable makeFractions() {
    FractionTable table{};
    for (int i = 0; i < 1000; ++i) {
        table.text[i][0] = '.';
        table.text[i][1] = static_cast<char>('0' + i / 100);
        table.text[i][2] = static_cast<char>('0' + i / 10 % 10);
        table.text[i][3] = static_cast<char>('0' + i % 10);
    }
    return table;
}
constexpr FractionTable kFractions = makeFractions();

// Whole thousandths as the document writes a number ("-0.000" for a negative value that
// rounds to zero, as %.3f does); returns the end.
char* writeThousandths(char* out, double thousandths) {
    const bool negative = std::signbit(thousandths);
    double magnitude = std::fabs(thousandths);
    if (!(magnitude < 1e15)) magnitude = 0.0;  // never from finite locations of a real body
    const std::uint64_t n = static_cast<std::uint64_t>(magnitude + 0.5);
    if (negative) *out++ = '-';
    std::uint64_t whole = n / 1000;
    const unsigned fraction = static_cast<unsigned>(n - whole * 1000);
    if (whole < 10) {
        *out++ = static_cast<char>('0' + whole);
    } else {
        // Back to front, straight into place.
        int wholeDigits = 1;
        for (std::uint64_t rest = whole; rest >= 10; rest /= 10) ++wholeDigits;
        char* digit = out + wholeDigits;
        do {
            *--digit = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole != 0);
        out += wholeDigits;
    }
    // ".ddd" from a table: one four-character store.
    std::memcpy(out, kFractions.text[fraction], 4);
    return out + 4;
}

SmoothingSettings inMillimetres(SmoothingSettings settings) {
    // The filters run on thousandths of a metre: speeds are 1000 times larger, radii too.
    settings.oneEuro.beta /= 1000.0;
    settings.holt.jitterRadius *= 1000.0;
    settings.holt.maxDeviationRadius *= 1000.0;
    return settings;
}

}  // namespace

DocumentSmoother::DocumentSmoother(const SmoothingSettings& settings)
    : settings_(inMillimetres(settings)) {
    bodies_.reserve(6);
}

void DocumentSmoother::reset() {
    bodies_.clear();
    lastFrame_ = -1;
}

DocumentSmoother::BodyState& DocumentSmoother::body(std::int64_t id) {
    for (BodyState& state : bodies_) {
        if (state.id == id) return state;
    }
    bodies_.emplace_back();
    bodies_.back().id = id;
    return bodies_.back();
}

// One step of the One Euro filter for each of the body's 75 numbers, as in OneEuroFilter, with
// the step set up once: every number that has started was last filtered at state.lastTime.
// Numbers that have not started pass and start.
void DocumentSmoother::oneEuro(BodyState& state, double time, const double* in, double* out) {
    const double te = time - state.lastTime;
    if (te > 0.0 && te != step_.te) step_ = oneEuroStep(te, settings_.oneEuro);
    const double rate = te > 0.0 ? step_.rate : 0.0;
    const double derivativeWeight = step_.derivativeWeight;
    const double twoPiTe = step_.twoPiTe;
    const double minCutoff = settings_.oneEuro.minCutoff;
    const double beta = settings_.oneEuro.beta;
    for (int i = 0; i < 75; ++i) {
        const double x = in[i];
        const double previous = state.value[i];
        const double derivative = (x - previous) * rate;
        const double smoothedDerivative =
            derivativeWeight * derivative + (1.0 - derivativeWeight) * state.derivative[i];
        const double speed = smoothedDerivative < 0.0 ? -smoothedDerivative : smoothedDerivative;
        const double r = twoPiTe * (minCutoff + beta * speed);
        const double weight = r / (r + 1.0);
        const double value = weight * x + (1.0 - weight) * previous;
        const bool started = state.started[i] != 0.0;
        out[i] = started ? value : x;
        state.value[i] = started ? value : x;
        state.derivative[i] = started ? smoothedDerivative : 0.0;
    }
}

bool DocumentSmoother::smooth(std::string_view document, std::string& out) {
    if (settings_.kind == SmoothingSettings::Kind::none) {
        out.assign(document);
        return true;
    }
    // Room for every location number to grow to its longest.
    const std::size_t room = document.size() + 6 * 25 * 3 * 24 + 64;
    if (buffer_.size() < room) buffer_.resize(room);
    std::size_t length = 0;
    if (!walk(document, buffer_.data(), length)) {
        out.assign(document);
        return false;
    }
    out.assign(buffer_.data(), length);
    return true;
}

bool DocumentSmoother::walk(std::string_view document, char* out, std::size_t& length) {
    const char* p = document.data();
    const char* const end = p + document.size();
    const char* copied = p;  // text before this is in out already
    char* o = out;
    auto copyUpTo = [&](const char* q) {
        std::memcpy(o, copied, static_cast<std::size_t>(q - copied));
        o += q - copied;
        copied = q;
    };

    // Header: the frame number, then the bodies.
    const char* frameKey =
        std::search(p, std::min(end, p + 256), kFrameKey.begin(), kFrameKey.end());
    if (frameKey == std::min(end, p + 256)) return false;
    std::int64_t frame = 0;
    p = readInteger(frameKey + kFrameKey.size(), end, frame);
    if (p == nullptr || !at(p, end, kBodiesOpen)) return false;
    p += kBodiesOpen.size();
    if (frame <= lastFrame_) bodies_.clear();  // a new run
    lastFrame_ = frame;
    const double time = static_cast<double>(frame) / kDocumentFramesPerSecond;
    for (BodyState& state : bodies_) state.seen = false;
    const bool oneEuro = settings_.kind == SmoothingSettings::Kind::oneEuro;

    for (int index = 0;; ++index) {
        if (index > 0) {
            if (p < end && *p == ',') {
                ++p;
            } else {
                break;
            }
        }
        std::int64_t id = 0;
        if (!at(p, end, kBodyOpen) || (p = readInteger(p + kBodyOpen.size(), end, id)) == nullptr) {
            return false;
        }
        BodyState& state = body(id);
        state.seen = true;
        if (!at(p, end, kJointsOpen)) return false;
        p += kJointsOpen.size();
        // The body's 25 locations: where their numbers are, and their values.
        const char* numbersAt[25];
        const char* numbersEnd[25];
        bool isNull[25];
        int jointState[25];
        double raw[75];
        for (int k = 0; k < 25; ++k) {
            // Positions follow from the fixed parts' lengths; one character of each fixed part is
            // checked, the numbers themselves are checked as they are read.
            if (k > 0) {
                if (p >= end || *p != ',') return false;
                ++p;
            }
            p += kJointName.size() + kJointNameLength[k] + kJointState.size();
            if (end - p < 64 || p[-1] != '"' ||
                p[-static_cast<std::ptrdiff_t>(kJointState.size())] != '"') {
                return false;
            }
            // Tracked, Inferred, Not Tracked, Unknown.
            const char stateLetter = *p;
            jointState[k] = stateLetter == 'T' ? 2 : stateLetter == 'I' ? 1 : 0;
            p += stateLetter == 'T' ? 7 : stateLetter == 'I' ? 8 : stateLetter == 'N' ? 11 : 7;
            if (*p != '"') return false;
            p += kJointLocation.size();
            if (p[-1] != ':') return false;
            numbersAt[k] = p;
            bool null[3];
            for (int axis = 0; axis < 3; ++axis) {
                std::int64_t value = 0;
                if ((p = readThousandths(p, end, value, null[axis])) == nullptr) return false;
                raw[3 * k + axis] = static_cast<double>(value);
                if (axis < 2) {
                    if (*p != ',') return false;
                    p += kY.size();
                }
            }
            if (*p != '}') return false;
            numbersEnd[k] = p;
            isNull[k] = null[0] || null[1] || null[2];
            // The rotation, passed over: its numbers hold no "}".
            p += 1 + kJointRotation.size();
            if (p >= end || p[-1] != ':' || (p = find(p, end, '}')) == nullptr) return false;
            if (!at(p, end, kJointClose)) return false;
            p += kJointClose.size();
        }

        double smoothed[75];
        if (oneEuro) {
            for (int k = 0; k < 25; ++k) {
                if (isNull[k]) raw[3 * k] = raw[3 * k + 1] = raw[3 * k + 2] = 0.0;
            }
            this->oneEuro(state, time, raw, smoothed);
            for (int k = 0; k < 25; ++k) {
                // A gap in the data: start again after it.
                const double started = isNull[k] ? 0.0 : 1.0;
                state.started[3 * k] = state.started[3 * k + 1] = state.started[3 * k + 2] =
                    started;
            }
        } else {
            for (int k = 0; k < 25; ++k) {
                if (isNull[k]) {
                    state.holt[k].reset();
                    continue;
                }
                const Vec3 result = state.holt[k].filter(
                    {raw[3 * k], raw[3 * k + 1], raw[3 * k + 2]}, jointState[k], settings_.holt);
                smoothed[3 * k] = result.x;
                smoothed[3 * k + 1] = result.y;
                smoothed[3 * k + 2] = result.z;
            }
        }
        for (int k = 0; k < 25; ++k) {
            if (isNull[k]) continue;
            copyUpTo(numbersAt[k]);
            o = writeThousandths(o, smoothed[3 * k]);
            std::memcpy(o, kY.data(), kY.size());
            o = writeThousandths(o + kY.size(), smoothed[3 * k + 1]);
            std::memcpy(o, kZ.data(), kZ.size());
            o = writeThousandths(o + kZ.size(), smoothed[3 * k + 2]);
            copied = numbersEnd[k];
        }
        // The joints' and the hands' closing braces, then the body's own "\n}".
        const char* hands = find(p, end, '{');
        if (hands == nullptr || (p = find(hands, end, '}')) == nullptr || !at(p + 1, end, "\n}")) {
            return false;
        }
        p += 3;
    }
    if (!at(p, end, kTrailer) || p + kTrailer.size() != end) return false;
    copyUpTo(end);
    length = static_cast<std::size_t>(o - out);

    for (BodyState& state : bodies_) {
        if (state.seen) state.lastTime = time;
    }
    // Bodies that left start afresh when they come back.
    std::erase_if(bodies_, [](const BodyState& state) { return !state.seen; });
    return true;
}

}  // namespace quorvel::host
