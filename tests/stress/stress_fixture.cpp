/*
 * Runs the shared machinery of tests that start and stop tracking on a simulated sensor. SetUp
 * arms a watchdog and clears the simulator and the one CycleProbe; the test then calls startCycle
 * before each beginBodyTracking. The callback counts deliveries, notes any that come too late and
 * keeps the first two documents of a cycle. The test's thread takes those out through
 * checkKeptDocuments, which has documentProblem parse and check them. Atomics carry the probe's
 * flags and counters between threads, and a mutex guards the kept documents. TearDown closes the
 * sensor before it judges the findings.
 */
#include "stress_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recording_builder.h"
#include "reference_document.h"

Watchdog::Watchdog(std::string name, std::chrono::seconds limit) {
    thread_ = std::thread([this, name = std::move(name), limit] {
        std::unique_lock<std::mutex> guard(lock_);
        // Gives false only when the limit passes with `finished_` still unset. The predicate is
        // tested before waiting, so a test that ends at once is noticed too.
        if (!done_.wait_for(guard, limit, [this] { return finished_; })) {
            std::fprintf(stderr,
                         "watchdog: %s still running after %lld s: deadlock or hang; aborting\n",
                         name.c_str(), static_cast<long long>(limit.count()));
            // abort() need not flush streams, so the message is pushed out first.
            std::fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        // Without the lock, the flag and the notification could fall between the thread's test of
        // the predicate and its sleep, and the join below would last until the limit.
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
    }
    done_.notify_all();
    thread_.join();
}

// The callback is a plain function with no context argument, so it finds its state through this
// single instance.
CycleProbe& CycleProbe::instance() {
    static CycleProbe probe;
    return probe;
}

// Call with no run active. `afterEnd` and `afterInsideEnd` are left alone, so they add up over all
// cycles of a test.
void CycleProbe::startCycle(CallbackMode cycleMode, int slowUs, int insideAfter) {
    mode = cycleMode;
    slowMicroseconds = slowUs;
    endAfter = insideAfter;
    endedFromInside = false;
    deliveriesThisCycle = 0;
    // Set last, so a stray callback that arrives during the reset still counts as late.
    runOpen = true;
}

void CycleProbe::callback(char* document) {
    CycleProbe& probe = instance();
    if (!probe.runOpen) probe.afterEnd.fetch_add(1);
    if (probe.endedFromInside) probe.afterInsideEnd.fetch_add(1);
    probe.inCallback = true;
    probe.deliveries.fetch_add(1);
    // fetch_add returns the old value, so the first delivery of a cycle is number 1.
    const int delivered = probe.deliveriesThisCycle.fetch_add(1) + 1;
    if (delivered <= 2) {
        std::lock_guard<std::mutex> guard(probe.keptLock);
        probe.kept.emplace_back(document);
    }
    switch (probe.mode.load()) {
        case CallbackMode::quick:
            break;
        case CallbackMode::slow:
            std::this_thread::sleep_for(std::chrono::microseconds(probe.slowMicroseconds.load()));
            break;
        case CallbackMode::endsItself:
            // Equality, not "at least", so the run is ended once: with `endAfter` 2, the second
            // delivery does it.
            if (delivered == probe.endAfter) {
                endBodyTracking();
                // Set only after endBodyTracking has returned, so a test waiting for this flag
                // knows that the call is complete.
                probe.endedFromInside = true;
            }
            break;
    }
    // Cleared as the last step: a test that still sees true after ending a run has caught a
    // delivery in progress.
    probe.inCallback = false;
}

void loadFastTwoPersonLoop(int frames, double stepMs) {
    std::vector<RecordedFrame> recording(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        RecordedFrame& frame = recording[static_cast<std::size_t>(i)];
        // With 40 frames and 0.25 ms, the times run from 0 to 9.75 ms.
        frame.t = i * stepMs;
        // structureProblem expects these ids in this order.
        frame.bodies = {standingBody(101), standingBody(102, true)};
        // The second person a little to the side and moving, so the numbers change.
        for (auto& joint : frame.bodies[1].joints) joint.x += 0.6f + 0.001f * static_cast<float>(i);
        frame.bodies[0].handLeft = i % 5;
        frame.bodies[1].handRight = (i + 2) % 5;
    }
    ASSERT_EQ(quorvelSimLoad(writeRecording(recording).c_str()), 0);
    quorvelSimSetPacing(QUORVEL_SIM_REALTIME);
    quorvelSimSetLoop(1);
}

namespace {

// `keys` lists one-letter names in their required order: "xyz" accepts exactly x, y, z, each a
// number, so null fails. The size check keeps `k` within the string.
bool hasNumbers(const nlohmann::ordered_json& object, const char* keys) {
    if (!object.is_object() || object.size() != std::strlen(keys)) return false;
    std::size_t k = 0;
    for (const auto& [key, value] : object.items()) {
        if (key.size() != 1 || key[0] != keys[k++] || !value.is_number()) return false;
    }
    return true;
}

}  // namespace

static std::string structureProblem(const nlohmann::ordered_json& document);

std::string documentProblem(const std::string& text) {
    // Parsing again after this costs time but separates malformed text from a wrong structure.
    if (!nlohmann::ordered_json::accept(text)) return "not strict JSON";
    try {
        return structureProblem(nlohmann::ordered_json::parse(text));
    } catch (const nlohmann::json::exception& error) {
        // at() throws when a key is missing or the value is not an object; that becomes a reported
        // problem instead of ending the test.
        return error.what();
    }
}

static std::string structureProblem(const nlohmann::ordered_json& document) {
    // ordered_json keeps the keys as written, so their order can be compared; the size check
    // bounds `k`.
    const char* const topKeys[] = {"floorClipPlane", "cameraHeight", "frame", "bodies"};
    if (!document.is_object() || document.size() != 4) return "not an object of four keys";
    std::size_t k = 0;
    for (const auto& [key, value] : document.items())
        if (key != topKeys[k++]) return "key " + key + " out of place";
    if (!hasNumbers(document.at("floorClipPlane"), "xyzw")) return "floorClipPlane";
    if (!document.at("cameraHeight").is_number()) return "cameraHeight";
    if (!document.at("frame").is_number_integer()) return "frame";
    const auto& bodies = document.at("bodies");
    if (!bodies.is_array() || bodies.size() != 2) return "bodies: not two";
    for (std::size_t b = 0; b < 2; ++b) {
        const auto& body = bodies[b];
        if (!body.is_object() || body.size() != 3) return "body: not three keys";
        if (body.at("id") != 101 + static_cast<int>(b)) return "body: id " + body.at("id").dump();
        const auto& joints = body.at("joints");
        if (!joints.is_object() || joints.size() != 25) return "joints: not 25";
        int j = 0;
        for (const auto& [name, joint] : joints.items()) {
            if (name != kReferenceJointNames[j++]) return "joint " + name + " out of place";
            if (!joint.is_object() || joint.size() != 3 || !joint.at("state").is_string() ||
                !hasNumbers(joint.at("location"), "xyz") ||
                !hasNumbers(joint.at("rotation"), "xyzw"))
                return "joint " + name;
        }
        const auto& hands = body.at("hands");
        if (!hands.is_object() || hands.size() != 2 || !hands.at("left").is_string() ||
            !hands.at("right").is_string())
            return "hands";
    }
    return {};
}

namespace {

template <class Done>
bool waitUntil(Done done) {
    // Far below the watchdog's 180 s, so a missing event fails the test with its cycle number
    // before the process is aborted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

bool waitFor(const std::atomic<bool>& flag) {
    return waitUntil([&] { return flag.load(); });
}

bool waitFor(const std::atomic<int>& counter, int atLeast) {
    return waitUntil([&] { return counter.load() >= atLeast; });
}

std::chrono::microseconds randomPause(std::mt19937& random) {
    // Half the pauses under 100 us, most of the rest under 1 ms, a few up to 4 ms.
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    // Kinds 0 to 4 give at most 100 us, 5 to 8 at most 1000, and 9 at most 4000.
    const int limit = kind < 5 ? 100 : kind < 9 ? 1000 : 4000;
    return std::chrono::microseconds(std::uniform_int_distribution<int>(1, limit)(random));
}

void StressTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    watchdog_ = std::make_unique<Watchdog>(
        std::string(info->test_suite_name()) + "." + info->name(), std::chrono::seconds(180));
    quorvelSimReset();
    CycleProbe& probe = CycleProbe::instance();
    probe.afterEnd = 0;
    probe.afterInsideEnd = 0;
    probe.deliveries = 0;
    probe.runOpen = false;
    std::lock_guard<std::mutex> guard(probe.keptLock);
    probe.kept.clear();
}

void StressTest::TearDown() {
    // First, because it ends a run that a failed ASSERT may have left active; the counters and
    // kept documents must be settled before they are read.
    closeSensor();
    CycleProbe& probe = CycleProbe::instance();
    documentsChecked_ += checkKeptDocuments();
    EXPECT_EQ(probe.afterEnd, 0) << "callbacks after endBodyTracking returned";
    EXPECT_EQ(probe.afterInsideEnd, 0) << "callbacks after the callback ended the run";
    EXPECT_EQ(quorvelSimLiveObjects(), 0);
    EXPECT_EQ(quorvelSimReleaseErrors(), 0);
    std::printf("stress: %ld documents delivered, %ld checked in full\n", probe.deliveries.load(),
                documentsChecked_);
    RecordProperty("documentsDelivered", std::to_string(probe.deliveries.load()));
    RecordProperty("documentsChecked", std::to_string(documentsChecked_));
    // Disarmed last, so a hang in closeSensor above is still reported.
    watchdog_.reset();
}

int StressTest::checkKeptDocuments() {
    CycleProbe& probe = CycleProbe::instance();
    std::vector<std::string> documents;
    {
        std::lock_guard<std::mutex> guard(probe.keptLock);
        // Swapping empties the shared list in a moment, and the slow parsing happens outside the
        // lock, where it cannot hold up a callback.
        documents.swap(probe.kept);
    }
    for (const std::string& text : documents) {
        const std::string problem = documentProblem(text);
        EXPECT_EQ(problem, "") << text;
        // One bad document is enough to fail the test, and each failure prints the full text.
        if (!problem.empty()) break;
    }
    return static_cast<int>(documents.size());
}
