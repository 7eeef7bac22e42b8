// A runtime that cannot be had: openSensor fails as when no sensor can be had, with the code
// of the load failure, and the library goes on as without a sensor.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "quorvel/quorvel.h"
#include "runtime_test_support.h"
#include "stream_capture.h"

namespace {

struct MissingCase {
    const char* name;
    std::string runtime;  // the file QUORVEL_RUNTIME names
    std::uint32_t code;
};

void PrintTo(const MissingCase& missing, std::ostream* out) { *out << missing.name; }

class MissingRuntime : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingRuntime, OpenSensorFailsWithTheLoadFailureAndNothingIsHeld) {
    useRuntime(GetParam().runtime);
    StreamCapture err(2);
    EXPECT_EQ(static_cast<std::uint32_t>(openSensor('\0', 'T', 'C')), GetParam().code);
    EXPECT_EQ(err.finish(), "Cannot find any sensors.\n");
    StreamCapture notOpen(2);
    EXPECT_EQ(static_cast<std::uint32_t>(beginBodyTracking([](char*) {})), 0x80004004u);  // E_ABORT
    EXPECT_EQ(notOpen.finish(), "Sensor Not open.\n");
    endBodyTracking();
    EXPECT_EQ(closeSensor(), -1000);
    // Not kept: the next openSensor tries again, and fails the same way.
    EXPECT_EQ(static_cast<std::uint32_t>(openSensor('\0', 'T', 'C')), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, MissingRuntime,
    ::testing::Values(
        // ERROR_MOD_NOT_FOUND: no such file.
        MissingCase{"NoSuchFile", besideTest(runtimeFileName("no_such_runtime")), 0x8007007Eu},
        // ERROR_PROC_NOT_FOUND: a library without GetDefaultKinectSensor (the library itself).
        MissingCase{"NoEntryFunction", besideTest(runtimeFileName("Quorvel_x64")), 0x8007007Fu}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

}  // namespace
