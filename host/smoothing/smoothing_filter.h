// --smooth as a step of the host's pipeline: every document is smoothed before any output
// (standard output or file, WebSocket, OSC, MQTT) sees it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "output.h"
#include "smoothing/document_smoother.h"
#include "smoothing/smoothing_settings.h"

namespace quorvel::host {

class SmoothingFilter final : public Filter {
public:
    explicit SmoothingFilter(const SmoothingSettings& settings) : smoother_(settings) {}
    void apply(Document& document) override;

private:
    DocumentSmoother smoother_;
    std::size_t run_ = 0;
    bool anyDocument_ = false;
};

// The filter --smooth TEXT asks for; null for no smoothing (TEXT empty).
std::unique_ptr<Filter> makeSmoothingFilter(const std::string& text);

}  // namespace quorvel::host
