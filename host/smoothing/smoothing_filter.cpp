#include "smoothing/smoothing_filter.h"

namespace quorvel::host {

void SmoothingFilter::apply(Document& document) {
    // Each run starts afresh, even when its frame numbers happen to go on from the last one's.
    if (anyDocument_ && document.run() != run_) smoother_.reset();
    anyDocument_ = true;
    run_ = document.run();
    // A text that is not a library document (never from the library) passes unchanged. The
    // smoothed numbers go straight into the delivered text.
    smoother_.smoothInPlace(document.editText());
}

std::unique_ptr<Filter> makeSmoothingFilter(const std::string& text) {
    if (text.empty()) return nullptr;
    std::string error;
    const auto settings = parseSmoothing(text, error);
    if (!settings) return nullptr;  // checked when the option was read
    return std::make_unique<SmoothingFilter>(*settings);
}

}  // namespace quorvel::host
