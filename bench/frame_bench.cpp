// Frame processing alone, beside the two ends it is measured against: a writer that formats
// every fragment with snprintf, and a memcpy of the finished text. Each run prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document_format.h"
#include "frame_processing.h"
#include "joint_conversion.h"
#include "fake_body.h"
#include "reference_document.h"

namespace {

// The normal is close to unit length (0.0002 + 0.9698 + 0.0301 is about 1) and leans off the y
// axis, so the plane is not a plain upright one. Its w, 0.8812, is reused as the captured camera
// height in runningState.
const Vector4 kTiltedFloor{0.0123f, 0.9848f, 0.1736f, 0.8812f};

// Owns the bodies, while the snapshot holds plain pointers to them, so a Scene must outlive each
// use of its snapshot. Growing the vector moves the unique_ptrs and not the bodies, which keeps
// the stored pointers valid.
struct Scene {
    std::vector<std::unique_ptr<FakeBody>> bodies;
    FrameSnapshot snapshot{BODY_COUNT, {}, kTiltedFloor};

    // The first `tracked` of the six slots hold people; the others are empty.
    explicit Scene(int tracked) {
        for (int i = 0; i < static_cast<int>(BODY_COUNT); ++i) {
            bodies.push_back(std::make_unique<FakeBody>(FakeBody::realistic(1000 + i)));
            // An empty slot still points to a body, with tracked false, rather than being null.
            // With tracked = 2, slots 0 and 1 hold people and slots 2 to 5 are empty.
            bodies.back()->tracked = i < tracked;
            snapshot.bodies[i] = bodies.back().get();
        }
    }
};

// A run in progress: tracking started, height captured, basis set, so that a frame writes no
// diagnostic line (as every frame after a run's first).
FrameState runningState(bool mirror, bool worldSpace) {
    FrameState state;
    // beginRun comes first so that nothing it sets up can overwrite the values assigned below.
    state.beginRun(SensorSettings{mirror, false, worldSpace});
    state.trackingStarted = true;
    state.cameraHeight = kTiltedFloor.w;
    state.heightCaptured = true;
    state.rootBasis = {0.0412f, 2.0137f};
    state.frameNumber = 1234;
    return state;
}

// The same frame as the reference writer's input: values converted exactly as frame
// processing converts them.
ReferenceFrame referenceFrameOf(const Scene& scene, FrameState state) {
    ReferenceFrame frame;
    const Vector4& f = scene.snapshot.floorClipPlane;
    frame.floor[0] = f.x;
    frame.floor[1] = f.y;
    frame.floor[2] = f.z;
    frame.floor[3] = f.w;
    frame.cameraHeight = state.cameraHeight;
    // The document carries the number of the frame being processed, one past the state's: 1234 in
    // the state gives 1235 in the text.
    frame.frameNumber = state.frameNumber + 1;
    // The plane is turned into a transform for world-space runs alone; otherwise convertJoint gets
    // the constant {1, 0, 0}.
    const FloorTransform floor =
        state.runSettings.worldSpace ? floorTransformOf(f) : FloorTransform{1.0f, 0.0f, 0.0f};
    for (const auto& body : scene.bodies) {
        // Empty slots add no entry, so a scene with nobody tracked gives a reference frame with an
        // empty body list.
        if (!body->tracked) continue;
        ReferenceBody out;
        out.id = body->id;
        for (int k = 0; k < JointType_Count; ++k) {
            const JointValues v =
                convertJoint(body->joints[k].Position, body->orientations[k].Orientation, floor,
                             state.runSettings, state.rootBasis);
            out.joints[k].state = body->joints[k].TrackingState;
            std::memcpy(out.joints[k].location, v.location, sizeof v.location);
            std::memcpy(out.joints[k].rotation, v.rotation, sizeof v.rotation);
        }
        out.handLeft = body->left;
        out.handRight = body->right;
        frame.bodies.push_back(out);
    }
    return frame;
}

// A running state writes no line; one that did would be kept out of the measurement's way.
void ignoreLine(const char*) {}

// Checks once that frame processing writes exactly the reference writer's text.
void checkSameText(int bodies, bool mirror, bool worldSpace) {
    Scene scene(bodies);
    FrameState state = runningState(mirror, worldSpace);
    // Built before processBodyFrame runs, since referenceFrameOf adds one to the frame number
    // itself and must see the starting state.
    const std::string expected = referenceDocument(referenceFrameOf(scene, state));
    auto buffer = std::make_unique<char[]>(kDocumentBufferSize);
    (void)processBodyFrame(scene.snapshot, state, buffer.get(), ignoreLine);
    // The buffer is compared as a C string, up to its first terminator. A difference ends the
    // program with status 1 before a benchmark has run.
    if (expected != buffer.get()) {
        std::fprintf(
            stderr,
            "frame_bench: %d bodies, mirror %d, world %d: document differs from the reference\n",
            bodies, mirror, worldSpace);
        std::exit(1);
    }
}

// Scene, state and buffer are made once, outside the timed loop, and the same state is carried
// from one iteration to the next.
void frameProcessing(benchmark::State& st, int bodies, bool mirror, bool worldSpace) {
    Scene scene(bodies);
    FrameState state = runningState(mirror, worldSpace);
    auto buffer = std::make_unique<char[]>(kDocumentBufferSize);
    for (auto _ : st) {
        FrameOutcome outcome = processBodyFrame(scene.snapshot, state, buffer.get(), ignoreLine);
        benchmark::DoNotOptimize(outcome);
        // Makes the compiler treat the document's bytes as read by someone, so the writes to the
        // buffer are not dropped as unused.
        benchmark::ClobberMemory();
    }
    st.counters["bytes"] = static_cast<double>(std::strlen(buffer.get()));
}

// The joints are converted before the loop, so the time covers formatting and the string's
// allocation but not conversion, which the frame benchmark does include. Mirror is on and world
// space off for each body count.
void snprintfWriter(benchmark::State& st, int bodies) {
    Scene scene(bodies);
    const ReferenceFrame frame = referenceFrameOf(scene, runningState(true, false));
    std::size_t length = 0;
    for (auto _ : st) {
        const std::string text = referenceDocument(frame);
        length = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    st.counters["bytes"] = static_cast<double>(length);
}

void memcpyText(benchmark::State& st, int bodies) {
    Scene scene(bodies);
    const std::string text = referenceDocument(referenceFrameOf(scene, runningState(true, false)));
    auto target = std::make_unique<char[]>(kDocumentBufferSize);
    for (auto _ : st) {
        char* out = target.get();
        benchmark::DoNotOptimize(out);
        // The extra byte is the terminator, so the copy leaves a finished C string as frame
        // processing does.
        std::memcpy(out, text.c_str(), text.size() + 1);
        benchmark::ClobberMemory();
    }
    st.counters["bytes"] = static_cast<double>(text.size());
}

// Used both to register a benchmark and to find its time again, so the two always agree. Two
// bodies, mirrored, in camera space give "frame/bodies:2/mirror:1/world:0".
std::string frameName(int bodies, bool mirror, bool worldSpace) {
    return "frame/bodies:" + std::to_string(bodies) + "/mirror:" + std::to_string(mirror) +
           "/world:" + std::to_string(worldSpace);
}

// Keeps every run's time per iteration beside the console output, for the ratios: the
// fastest repetition of each, the one least disturbed by other work on the machine.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as mean and median are skipped, as are runs without iterations,
            // which would divide by zero.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            // The accumulated time is in seconds over all iterations: 0.002 s over 1000 iterations
            // is 2000 ns each.
            const double perIteration =
                run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            benchmark::BenchmarkName name = run.run_name;
            // Without the repetitions part, the name matches the one main looks up, and all
            // repetitions share one entry.
            name.repetitions.clear();
            const auto [entry, fresh] = nanoseconds.try_emplace(name.str(), perIteration);
            // try_emplace leaves an existing entry alone, so the minimum is kept here: times of
            // 120, 110 and 130 ns end as 110.
            if (!fresh && perIteration < entry->second) entry->second = perIteration;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int bodyCounts[] = {0, 1, 2, 6};
    for (int bodies : bodyCounts)
        for (bool mirror : {true, false})
            for (bool world : {false, true}) {
                // Runs for all 16 combinations, before the arguments are read, so a filtered run
                // checks every document too.
                checkSameText(bodies, mirror, world);
                benchmark::RegisterBenchmark(frameName(bodies, mirror, world).c_str(),
                                             frameProcessing, bodies, mirror, world);
            }
    for (int bodies : {1, 2, 6}) {
        benchmark::RegisterBenchmark(("snprintf/bodies:" + std::to_string(bodies)).c_str(),
                                     snprintfWriter, bodies);
        benchmark::RegisterBenchmark(("memcpy/bodies:" + std::to_string(bodies)).c_str(),
                                     memcpyText, bodies);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nratios (time per frame; ours / snprintf writer, ours / memcpy of the text)\n");
    for (int bodies : {1, 2, 6}) {
        const auto snprintfTime =
            reporter.nanoseconds.find("snprintf/bodies:" + std::to_string(bodies));
        const auto memcpyTime =
            reporter.nanoseconds.find("memcpy/bodies:" + std::to_string(bodies));
        // A command-line filter can leave either baseline out; its body count then gets no ratios.
        // Zero bodies has no baselines and is not in this loop.
        if (snprintfTime == reporter.nanoseconds.end() || memcpyTime == reporter.nanoseconds.end())
            continue;
        for (bool mirror : {true, false})
            for (bool world : {false, true}) {
                const auto ours = reporter.nanoseconds.find(frameName(bodies, mirror, world));
                if (ours == reporter.nanoseconds.end()) continue;
                // With 500 ns for ours, 10000 for snprintf and 50 for memcpy, the ratios printed
                // are 0.0500 and 10.0. All four variants of a body count share the same two
                // baselines.
                std::printf(
                    "ratio %-28s %8.1f ns  snprintf %8.1f ns  memcpy %6.1f ns  ours/snprintf %.4f  "
                    "ours/memcpy %.1f\n",
                    ours->first.c_str(), ours->second, snprintfTime->second, memcpyTime->second,
                    ours->second / snprintfTime->second, ours->second / memcpyTime->second);
            }
    }
    benchmark::Shutdown();
    return 0;
}
