// Smoothing of the library's documents in the host: each document's joint locations are run
// through one filter per body id and joint, and the document is written again with the
// smoothed numbers in their places; every other character stays as the library wrote it.
//
// Time: documents carry no clock, so a document's time is its "frame" number over the
// sensor's 30 frames per second (the library numbers every processed frame of a run, so gaps
// keep their length). That makes the result the same on every replay, whatever the pacing.
// A body that is not in a document loses its filter state; so does every body at a frame
// number that does not advance, or when reset() says a new run starts.
//
// Fast by design (it runs before every output, on every document): the text is walked by the
// layout's landmarks rather than parsed, numbers are read and written as whole thousandths,
// and the filters run in millimetres.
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

class DocumentSmoother {
public:
    explicit DocumentSmoother(const SmoothingSettings& settings);

    // Writes the smoothed document into out (replacing what it held). A text that is not in
    // the library's document layout is copied unchanged and false is returned.
    bool smooth(std::string_view document, std::string& out);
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
        double started[75] = {};  // 1 once the number has a value to filter from
        HoltFilter holt[25];
    };

    BodyState& body(std::int64_t id);
    bool walk(std::string_view document, char* out, std::size_t& length);

    SmoothingSettings settings_;  // in millimetres
    std::vector<BodyState> bodies_;
    std::int64_t lastFrame_ = -1;
    OneEuroStep step_;
    void oneEuro(BodyState& state, double time, const double* in, double* out);
    std::vector<char> buffer_;
};

}  // namespace quorvel::host
