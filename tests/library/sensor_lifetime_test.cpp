#include <cmath>
#include <limits>
#include <string>

#include "library_fixture.h"

namespace {

using SensorLifetime = LibraryTest;

TEST_F(SensorLifetime, CloseBeforeAnyOpenReturnsZero) {
    EXPECT_EQ(closeSensor(), 0);
    EXPECT_EQ(closeSensor(), 0);
}

struct SettingsCase {
    char tPose, mirror, world;
    const char* line;
};

TEST_F(SensorLifetime, SettingsLineForEachArgument) {
    const SettingsCase cases[] = {
        {'\0', 'F', 'C', "Sensor opened with these settings- Mirror: 'False', T Pose Start: 'False', World space: 'False'\n"},
        {'T', 'T', 'W', "Sensor opened with these settings- Mirror: 'True', T Pose Start: 'True', World space: 'True'\n"},
        {'x', 'f', 'c', "Sensor opened with these settings- Mirror: 'True', T Pose Start: 'True', World space: 'True'\n"},
        {'\0', 'T', 'C', "Sensor opened with these settings- Mirror: 'True', T Pose Start: 'False', World space: 'False'\n"},
    };
    for (const auto& c : cases) {
        StreamCapture out(1);
        EXPECT_EQ(openSensor(c.tPose, c.mirror, c.world), S_OK);
        EXPECT_EQ(out.finish(), c.line);
        EXPECT_EQ(closeSensor(), -1000);
        EXPECT_EQ(quorvelSimLiveObjects(), 0);
    }
}

TEST_F(SensorLifetime, EndWithoutARunIsHarmlessAndCloseRepeats) {
    StreamCapture out(1);
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    endBodyTracking();
    endBodyTracking();
    out.finish();
    EXPECT_EQ(closeSensor(), -1000);
    EXPECT_EQ(closeSensor(), -1000);
}

TEST_F(SensorLifetime, OpenOverAHeldSensorGivesTheFirstOneBack) {
    StreamCapture out(1);
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    ASSERT_EQ(openSensor('T', 'T', 'W'), S_OK);
    out.finish();
    EXPECT_EQ(quorvelSimLiveObjects(), 1);
}

struct FailureCase {
    const char* operation;
    HRESULT code;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.operation << " fails with " << std::hex << static_cast<std::uint32_t>(c.code);
}

class RuntimeFailure : public LibraryTest, public ::testing::WithParamInterface<FailureCase> {};

// A failing runtime call returns its code unchanged, leaves nothing open, and the next
// attempt succeeds.
TEST_P(RuntimeFailure, CodeComesBackAndNothingLeaks) {
    const FailureCase c = GetParam();
    const std::string operation = c.operation;
    const bool atOpen = operation == "GetDefaultKinectSensor" || operation == "Open";
    load({});  // an empty recording: no frame can measure a height
    quorvelSimFailNext(c.operation, c.code);
    StreamCapture out(1);
    StreamCapture err(2);
    const HRESULT opened = openSensor('\0', 'T', 'C');
    const HRESULT begun = beginBodyTracking(&Deliveries::collect);
    err.finish();
    out.finish();
    if (atOpen) {
        EXPECT_EQ(opened, c.code);
        // After a failed Open the sensor is still held, so tracking is not refused for want
        // of one.
        if (operation == "Open") EXPECT_NE(begun, E_ABORT);
        else EXPECT_EQ(begun, E_ABORT);
        EXPECT_EQ(closeSensor(), -1000);
    } else {
        EXPECT_EQ(opened, S_OK);
        EXPECT_EQ(begun, c.code);
        endBodyTracking();
        EXPECT_EQ(quorvelSimLiveObjects(), 1);  // the sensor only
        StreamCapture quiet(1);
        EXPECT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
        quiet.finish();
    }
    EXPECT_EQ(closeSensor(), -1000);
    EXPECT_EQ(quorvelSimLiveObjects(), 0);
    StreamCapture again(1);
    EXPECT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    again.finish();
}

INSTANTIATE_TEST_SUITE_P(
    EachOperation, RuntimeFailure,
    ::testing::Values(FailureCase{"GetDefaultKinectSensor", E_FAIL},
                      FailureCase{"GetDefaultKinectSensor", static_cast<HRESULT>(0x80070015u)},
                      FailureCase{"Open", E_FAIL}, FailureCase{"Open", E_ABORT},
                      FailureCase{"get_BodyFrameSource", E_FAIL},
                      FailureCase{"get_BodyFrameSource", static_cast<HRESULT>(0x8007000Eu)},
                      FailureCase{"OpenReader", E_FAIL},
                      FailureCase{"OpenReader", static_cast<HRESULT>(0x80070005u)}),
    [](const auto& info) {
        return std::string(info.param.operation) + "_" + std::to_string(info.index);
    });

TEST_F(SensorLifetime, FailedOpenWritesTheErrorLineAndHeightIsUnmeasured) {
    quorvelSimFailNext("Open", E_FAIL);
    StreamCapture err(2);
    EXPECT_EQ(openSensor('T', 'T', 'W'), E_FAIL);
    EXPECT_EQ(err.finish(), "Cannot find any sensors.\n");
    EXPECT_EQ(closeSensor(), -1000);
}

TEST_F(SensorLifetime, BeginWithoutASensorIsAborted) {
    StreamCapture err(2);
    EXPECT_EQ(beginBodyTracking(&Deliveries::collect), E_ABORT);
    StreamCapture out(1);
    ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
    closeSensor();
    out.finish();
    EXPECT_EQ(beginBodyTracking(&Deliveries::collect), E_ABORT);
    EXPECT_EQ(err.finish(), "Sensor Not open.\nSensor Not open.\n");
    EXPECT_EQ(static_cast<std::uint32_t>(E_ABORT), 0x80004004u);
}

// The height in whole millimetres, truncated; not a number or out of range gives the lowest
// 32-bit value.
TEST_F(SensorLifetime, CloseReturnsTheCapturedHeightInMillimetres) {
    const struct {
        float w;
        QuorvelLong millimetres;
    } cases[] = {{0.8567f, 856},
                 {1.0f, 1000},
                 {-0.0015f, -1},
                 {std::numeric_limits<float>::quiet_NaN(), -2147483647 - 1},
                 {std::numeric_limits<float>::infinity(), -2147483647 - 1},
                 {3.0e6f, -2147483647 - 1},
                                  {2000.0f, 2000000}};
    for (const auto& c : cases) {
        RecordedFrame frame;
        frame.floorClipPlane = {0.0f, 1.0f, 0.0f, c.w};
        frame.bodies = {standingBody(5)};
        openAndPlay({frame}, '\0', 'T', 'C');
        EXPECT_EQ(closeSensor(), c.millimetres) << c.w;
        EXPECT_EQ(closeSensor(), c.millimetres) << c.w;
    }
}

}  // namespace
