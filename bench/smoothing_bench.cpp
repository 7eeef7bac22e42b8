// Smoothing in the host: the time --smooth adds to one two-body document in the library's
// layout (goal: at most 2 us), for each filter. Timed is the pipeline's filter step itself,
// SmoothingFilter::apply on a delivered document, so the figure includes writing the smoothed
// text back into the document; making the documents (the pipeline's copy of each delivered
// text, paid with or without smoothing) is left out of the time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "document.h"
#include "reference_document.h"
#include "smoothing/smoothing_filter.h"

namespace {

using quorvel::host::Document;
using quorvel::host::makeSmoothingFilter;

// 600 frames (20 s) of two people moving, with a few millimetres of jitter.
std::vector<std::string> twoBodyDocuments() {
    std::vector<std::string> documents;
    for (int frame = 0; frame < 600; ++frame) {
        ReferenceFrame f;
        f.floor[1] = 1.0f;
        f.floor[3] = 0.9f;
        f.cameraHeight = 0.9f;
        f.frameNumber = frame;
        for (int b = 0; b < 2; ++b) {
            ReferenceBody body;
            body.id = 72057594037927937ull + static_cast<unsigned>(b);
            body.handLeft = 2;
            body.handRight = 3;
            for (int k = 0; k < 25; ++k) {
                const double phase = 0.1 * frame + 0.3 * k + b;
                ReferenceJoint& joint = body.joints[k];
                joint.location[0] = static_cast<float>(
                    0.4 * std::sin(phase) + 0.003 * std::sin(31.0 * frame + k) - 0.5 + b);
                joint.location[1] =
                    static_cast<float>(-0.6 + 0.05 * k + 0.002 * std::cos(17.0 * frame + k));
                joint.location[2] = static_cast<float>(2.5 + 0.2 * std::cos(phase));
                joint.rotation[1] = 0.6f;
                joint.rotation[3] = 0.8f;
            }
            f.bodies.push_back(body);
        }
        documents.push_back(referenceDocument(f));
    }
    return documents;
}

void smoothDocuments(benchmark::State& state, const char* filter) {
    const std::vector<std::string> texts = twoBodyDocuments();
    const auto smoothing = makeSmoothingFilter(filter);
    // The documents of one replay as the pipeline queues them (a copy of each delivered text),
    // made again, untimed, whenever the replay has been smoothed; its frame 0 then starts a new
    // run, as on a replay.
    std::vector<Document> replay;
    replay.reserve(texts.size());
    std::size_t i = texts.size();
    for (auto _ : state) {
        if (i == texts.size()) {
            state.PauseTiming();
            replay.clear();
            for (const std::string& text : texts) replay.emplace_back(std::string(text.c_str()), 0);
            i = 0;
            state.ResumeTiming();
        }
        smoothing->apply(replay[i]);
        benchmark::DoNotOptimize(replay[i].text().data());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SmoothTwoBodyDocument_OneEuro(benchmark::State& state) {
    smoothDocuments(state, "one-euro");
}
void BM_SmoothTwoBodyDocument_Holt(benchmark::State& state) {
    smoothDocuments(state, "holt:default");
}
// The copy of the document that any filter costs, for comparison.
void BM_CopyTwoBodyDocument(benchmark::State& state) {
    const std::vector<std::string> documents = twoBodyDocuments();
    std::string out;
    std::size_t i = 0;
    for (auto _ : state) {
        out.assign(documents[i]);
        benchmark::DoNotOptimize(out.data());
        if (++i == documents.size()) i = 0;
    }
}

BENCHMARK(BM_SmoothTwoBodyDocument_OneEuro);
BENCHMARK(BM_SmoothTwoBodyDocument_Holt);
BENCHMARK(BM_CopyTwoBodyDocument);

}  // namespace

BENCHMARK_MAIN();
