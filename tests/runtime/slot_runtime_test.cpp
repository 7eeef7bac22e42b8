// The library over the slot-placed fake runtime (slot_runtime.c), loaded by name through
// QUORVEL_RUNTIME as any runtime is: the main scenario passes only if every method the library
// calls sits at the slot the vendor's tables give it, since every other slot is a trap.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/quorvel.h"
#include "runtime_test_support.h"
#include "slot_runtime.h"
#include "stream_capture.h"

namespace {

// Guards documents: the callback runs while the test's own thread is busy waiting for frames.
std::mutex documentsLock;
std::vector<std::string> documents;

void collect(char* document) {
    std::lock_guard<std::mutex> lock(documentsLock);
    // Copies the text, so the checks after closeSensor don't depend on the library's buffer.
    documents.emplace_back(document);
}

class SlotRuntime : public ::testing::Test {
protected:
    void SetUp() override { useRuntime(besideTest(runtimeFileName("quorvel_slot_runtime"))); }
};

TEST_F(SlotRuntime, OpenTrackEndAndCloseCallOnlyTheSlotsOfTheTables) {
    StreamCapture out(1);
    ASSERT_EQ(openSensor('\0', 'T', 'C'), 0);
    ASSERT_EQ(beginBodyTracking(&collect), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A frame counts as done when its frame object and six bodies are released: partsPending goes
    // from 1 to 7, then down to 0. Running into the deadline only ends the loop; the expectation
    // after it reports the shortfall.
    while (slotRuntimeFramesDone() < SLOT_FRAMES && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(slotRuntimeFramesDone(), SLOT_FRAMES);
    endBodyTracking();
    EXPECT_EQ(closeSensor(), 900);
    const std::string lines = out.finish();

    EXPECT_EQ(slotRuntimeTraps(), 0) << "the library called " << slotRuntimeLastTrap();
    // Read after closeSensor, because until then the library may still hold the sensor.
    EXPECT_EQ(slotRuntimeLiveObjects(), 0);
    EXPECT_EQ(slotRuntimeReleaseErrors(), 0);
    // Fully tracked bodies per frame: 1, 0 (a joint lost), 2, 2.
    EXPECT_EQ(slotRuntimeBeeps(), 3);
    EXPECT_NE(
        lines.find("Sensor opened with these settings- Mirror: 'True', T Pose Start: 'False', "
                   "World space: 'False'\n"),
        std::string::npos)
        << lines;

    std::lock_guard<std::mutex> lock(documentsLock);
    // Must stop the test on a mismatch, since the loop indexes documents by frame.
    ASSERT_EQ(documents.size(), static_cast<std::size_t>(SLOT_FRAMES));
    for (int frame = 0; frame < SLOT_FRAMES; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const auto document = nlohmann::ordered_json::parse(documents[frame]);
        EXPECT_EQ(document["frame"], frame);
        // Tighter than float precision: 0.9f widened to double is off by about 2.4e-8, so the
        // document has to carry the decimal 0.9.
        EXPECT_NEAR(document["cameraHeight"].get<double>(), 0.9, 1e-9);
        EXPECT_EQ(document["floorClipPlane"],
                  nlohmann::ordered_json::parse(R"({"x":0.0,"y":1.0,"z":0.0,"w":0.9})"));
        const auto& bodies = document["bodies"];
        // Untracked slots are left out of the document, so a position is not a slot: in frame 2,
        // bodies[1] is slot 3.
        const std::vector<int> slots = frame >= 2 ? std::vector<int>{0, 3} : std::vector<int>{0};
        ASSERT_EQ(bodies.size(), slots.size());
        for (std::size_t b = 0; b < slots.size(); ++b) {
            const int slot = slots[b];
            const auto& body = bodies[b];
            // Compared as a 64-bit integer: the first id is 2^56 + 1, which a double would round
            // to 2^56.
            EXPECT_EQ(body["id"].get<std::uint64_t>(), slot == 0 ? SLOT_FIRST_ID : SLOT_SECOND_ID);
            EXPECT_EQ(body["hands"]["left"], slot == 0 ? "Open" : "Lasso");
            EXPECT_EQ(body["hands"]["right"], slot == 0 ? "Closed" : "Not Tracked");
            ASSERT_EQ(body["joints"].size(), 25u);
            // Follows the document's order, which ordered_json keeps, so the joints must be
            // written in the order of their type numbers.
            int joint = 0;
            for (const auto& [name, value] : body["joints"].items()) {
                SCOPED_TRACE(name);
                const bool lost = frame == 1 && slot == 0 && joint == 7;
                EXPECT_EQ(value["state"], lost ? "Not Tracked" : "Tracked");
                // Camera space, mirror on: x and z relative to the first joint of the run.
                const double x = (slot == 0 ? 0.0 : 0.5) + 0.01 * joint;
                // The origin is x 0.0, z 2.0, from joint 0 of slot 0 in frame 0. Joint 7 of slot 3
                // thus has x 0.57 and z 2.5 - 2.0 = 0.5, while y stays absolute: 0.4 - 0.35 + 0.02
                // = 0.07 in frame 2.
                EXPECT_NEAR(value["location"]["x"].get<double>(), x, 6e-4);
                EXPECT_NEAR(value["location"]["y"].get<double>(),
                            slotRuntimeJointY(frame, slot, joint), 6e-4);
                EXPECT_NEAR(value["location"]["z"].get<double>(), slot == 0 ? 0.0 : 0.5, 6e-4);
                EXPECT_EQ(value["rotation"],
                          nlohmann::ordered_json::parse(R"({"x":0.0,"y":0.6,"z":0.0,"w":0.8})"));
                ++joint;
            }
        }
    }
}

}  // namespace
