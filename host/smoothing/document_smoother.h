// Smoothing of the library's documents in the host: each document's joint locations are run
// through one filter per body id and joint, and the document is written again with the
// smoothed numbers in their places; every other character stays as the library wrote it.
//
// Time: documents carry no clock, so a document's time is its "frame" number over the
// sensor's 30 frames per second. That makes the result the same on every replay, whatever the
// pacing. A body that is not in a document loses its filter state. So does every body at a
// frame number that skips one or more: the library numbers every frame it processes but
// delivers only those with a body, so the frames in between had nobody in view (the host's
// pipeline passes every document of a run on to the filters, dropping only at a run's end).
// And every body at a frame number that does not advance, or when reset() says a new run
// starts.
//
// Fast by design (it runs before every output, on every document): the text is walked once by
// the layout's landmarks rather than parsed, numbers are read and written as whole thousandths,
// the filters run in millimetres over each body's numbers side by side, and the new numbers are
// written over the old ones in place (or into a buffer that is kept from one document to the
// next): no allocation once warm.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "holt_filter.h"
#include "one_euro_filter.h"
#include "smoothing_settings.h"

namespace quorvel::host {

inline constexpr double kDocumentFramesPerSecond = 30.0;

#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__) && !defined(__AVX__) && \
    !defined(_WIN32)
// The Holt filter and the smoothed numbers' table places also done in AVX, chosen at run time:
// with GCC, which can pass values of AVX's types between functions inlined into one compiled
// for it, and not on Windows, where GCC does not keep the stack aligned for 32-byte values.
#define QUORVEL_SMOOTHING_AVX 1
#endif

#if defined(__SSE2__)
// The double-exponential filter's state for one body, as in HoltFilter, axis by axis so that it
// runs on two or four joints at once (the 26th to 28th are padding): the last raw, filtered and
// trend values, and the frames seen since the last reset (0, 1, 2).
struct alignas(16) HoltJoints {
    double raw[3][28] = {};
    double filtered[3][28] = {};
    double trend[3][28] = {};
    double frames[28] = {};
    int followed = 0;  // documents in a row (up to 2) in which every joint was followed
};
#endif

class DocumentSmoother {
public:
    explicit DocumentSmoother(const SmoothingSettings& settings);

    // The smoothed document in result: a view of the smoother's own buffer, valid until the
    // next call. A text that is not in the library's document layout comes back as it is (the
    // view is of document) and false is returned.
    bool smooth(std::string_view document, std::string_view& result);
    // The same, copied into out (replacing what it held).
    bool smooth(std::string_view document, std::string& out);
    // The same, in document itself: each joint's numbers are written over the old ones when
    // they take as many characters together (nearly always), so that nothing is copied.
    bool smoothInPlace(std::string& document);
    // Forgets every body: the next document starts a new run.
    void reset();

private:
    // One Euro state per location number (joint k, axis a at 3k + a), side by side so that the
    // filter runs as one loop over the body's 75 numbers; every number of a body advances with
    // each document the body is in (a joint whose location is null starts again after it).
    struct BodyState {
        std::int64_t id = 0;
        bool seen = false;  // in the current document
        double lastTime = 0.0;
        double value[75] = {};
        double derivative[75] = {};
        std::int64_t started[75] = {};  // all bits set once the number has a value to filter from
        bool allStarted = false;        // every number of started
#if defined(__SSE2__)
        HoltJoints holt;
#else
        HoltFilter holt[25];
#endif
    };
    // Where a body's location numbers are in the document, and what to write there.
    struct BodyText {
        const char* numbersAt[25];   // the joint's "x" number
        const char* numbersEnd[25];  // the "}" after its "z" number
        bool isNull[25];             // left as it is
        double smoothed[84];         // thousandths (the last 9 are padding)
        std::uint32_t places[76];    // where each smoothed number is in the short numbers' table
        bool allShort;               // every smoothed number is short: places has them all
    };

    BodyState& body(std::int64_t id);
    bool walk(std::string_view document);
    char* write(const char* from, const char* end, std::size_t body, int joint, char* out) const;
    void oneEuro(BodyState& state, double time, const double* in, double* out);
    void holt(BodyState& state, const double* in, const double* jointState, bool allFollowed,
              double* out) const;

    SmoothingSettings settings_;  // in millimetres
    std::vector<BodyState> bodies_;
    std::int64_t lastFrame_ = -1;
    OneEuroStep step_;
    std::vector<BodyText> texts_;  // one per body of the current document
    std::vector<char> buffer_;
#if defined(QUORVEL_SMOOTHING_AVX)
    bool avx_ = false;  // the processor runs AVX
#endif
};

}  // namespace quorvel::host
