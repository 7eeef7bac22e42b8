// No exception leaves the four functions: a runtime that throws fails openSensor like a
// sensor that cannot be had, and the library goes on.
#include <gtest/gtest.h>

#include <cstdint>

#include "quorvel/quorvel.h"
#include "runtime_test_support.h"
#include "stream_capture.h"

namespace {

TEST(ThrowingRuntime, OpenSensorFailsAndNothingLeavesTheLibrary) {
    useRuntime(besideTest(runtimeFileName("quorvel_throwing_runtime")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        StreamCapture err(2);
        EXPECT_EQ(static_cast<std::uint32_t>(openSensor('\0', 'T', 'C')),
                  0x8000FFFFu);  // E_UNEXPECTED
        EXPECT_EQ(err.finish(), "Cannot find any sensors.\n");
    }
    EXPECT_EQ(static_cast<std::uint32_t>(beginBodyTracking([](char*) {})), 0x80004004u);  // E_ABORT
    endBodyTracking();
    EXPECT_EQ(closeSensor(), -1000);
}

}  // namespace
