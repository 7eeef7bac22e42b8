/*
 * Checks what opening, beginning and closing return and print, and which runtime objects they
 * leave behind, in normal use, after injected failures and for a range of floor heights. The value
 * from closeSensor ties the tests together: 0 before any open, -1000 after an open with no height
 * measured, otherwise the measured height in millimetres. Stream captures take the library's
 * lines, to compare them or to keep them out of the test output. The fixture closes the sensor
 * after each test, so a test may end with it open.
 */
#include <cmath>
#include <limits>
#include <string>

#include "library_fixture.h"

namespace {

using SensorLifetime = LibraryTest;

// Holds only while nothing has opened the sensor earlier in the process; after an open, a close
// gives -1000 or a height, and repeats it.
TEST_F(SensorLifetime, CloseBeforeAnyOpenReturnsZero) {
    EXPECT_EQ(closeSensor(), 0);
    EXPECT_EQ(closeSensor(), 0);
}

struct SettingsCase {
    char tPose, mirror, world;
    // The whole line expected on standard output, newline included, since it is compared exactly.
    const char* line;
};

// Prints the characters as numbers, because one of them may be the NUL character.
void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << "tPose " << static_cast<int>(c.tPose) << ", mirror " << static_cast<int>(c.mirror)
        << ", world " << static_cast<int>(c.world);
}

// Names are matched to cases by position: a case added to the list below needs its name at the
// same place here, or the index runs past the array.
std::string settingsName(const ::testing::TestParamInfo<SettingsCase>& info) {
    static const char* const names[] = {"NulFC", "TTW", "LowerCaseFAndC", "NulTC"};
    return names[info.index];
}

class SettingsLine : public LibraryTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsLine, ForTheArguments) {
    const SettingsCase& c = GetParam();
    StreamCapture out(1);
    EXPECT_EQ(openSensor(c.tPose, c.mirror, c.world), S_OK);
    EXPECT_EQ(out.finish(), c.line);
    EXPECT_EQ(closeSensor(), -1000);
    EXPECT_EQ(quorvelSimLiveObjects(), 0);
}

// The third case fixes how the characters are read: 'x' turns the T-pose start on although it is
// not 'T', and lower-case 'f' and 'c' do not count as 'F' and 'C', so mirror and world space come
// out True. The line names mirror first, while openSensor takes the T-pose character first.
INSTANTIATE_TEST_SUITE_P(
    EachArgument, SettingsLine,
    ::testing::Values(SettingsCase{'\0', 'F', 'C',
                                   "Sensor opened with these settings- Mirror: 'False', T Pose "
                                   "Start: 'False', World space: 'False'\n"},
                      SettingsCase{'T', 'T', 'W',
                                   "Sensor opened with these settings- Mirror: 'True', T Pose "
                                   "Start: 'True', World space: 'True'\n"},
                      SettingsCase{'x', 'f', 'c',
                                   "Sensor opened with these settings- Mirror: 'True', T Pose "
                                   "Start: 'True', World space: 'True'\n"},
                      SettingsCase{'\0', 'T', 'C',
                                   "Sensor opened with these settings- Mirror: 'True', T Pose "
                                   "Start: 'False', World space: 'False'\n"}),
    settingsName);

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

// One runtime call to fail, by the name the simulation knows it by, and the code it fails with.
struct FailureCase {
    const char* operation;
    HRESULT code;
};

// The cast to unsigned makes the code print in its usual hexadecimal form, E_FAIL as 80004005.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.operation << " fails with " << std::hex << static_cast<std::uint32_t>(c.code);
}

// A failing runtime call returns its code unchanged, leaves nothing open, and the next
// attempt succeeds: at openSensor (GetDefaultKinectSensor, Open) or at beginBodyTracking
// (get_BodyFrameSource, OpenReader).
class RuntimeFailure : public LibraryTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    HRESULT opened = 0, begun = 0;

    // Opens and begins with the case's operation failing once.
    void openAndBeginFailing() {
        const FailureCase c = GetParam();
        load({});  // an empty recording: no frame can measure a height
        // The failure is used up by one call, so after a failed openSensor the begin below meets a
        // working runtime.
        quorvelSimFailNext(c.operation, c.code);
        StreamCapture out(1);
        StreamCapture err(2);
        opened = openSensor('\0', 'T', 'C');
        begun = beginBodyTracking(&Deliveries::collect);
        err.finish();
        out.finish();
    }
    // Everything given back, and the sensor opens again.
    void expectAllGivenBackAndOpenAgain() {
        // No frame was played, so no height was measured. This close also ends a run that is still
        // active.
        EXPECT_EQ(closeSensor(), -1000);
        EXPECT_EQ(quorvelSimLiveObjects(), 0);
        StreamCapture again(1);
        EXPECT_EQ(openSensor('\0', 'T', 'C'), S_OK);
        again.finish();
    }
};

using FailureAtOpen = RuntimeFailure;
using FailureAtBegin = RuntimeFailure;

TEST_P(FailureAtOpen, CodeComesBackAndNothingLeaks) {
    openAndBeginFailing();
    EXPECT_EQ(opened, GetParam().code);
    // After a failed Open the sensor is still held, so tracking is not refused for want of one;
    // after a failed GetDefaultKinectSensor none is held.
    if (std::string(GetParam().operation) == "Open") {
        EXPECT_NE(begun, E_ABORT);
    } else {
        EXPECT_EQ(begun, E_ABORT);
    }
    // The close inside the helper then repeats on a sensor already given back and must return the
    // same value.
    EXPECT_EQ(closeSensor(), -1000);
    expectAllGivenBackAndOpenAgain();
}

TEST_P(FailureAtBegin, CodeComesBackAndNothingLeaks) {
    openAndBeginFailing();
    EXPECT_EQ(opened, S_OK);
    EXPECT_EQ(begun, GetParam().code);
    endBodyTracking();
    EXPECT_EQ(quorvelSimLiveObjects(), 1);  // the sensor only
    StreamCapture quiet(1);
    // The same begin now succeeds on the sensor still held. Its run is left active on purpose of
    // the check that follows, which closes the sensor without an endBodyTracking.
    EXPECT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
    quiet.finish();
    expectAllGivenBackAndOpenAgain();
}

// Operations appear more than once, so the index keeps the names unique, as in Open_2 and Open_3.
std::string failureName(const ::testing::TestParamInfo<FailureCase>& info) {
    return std::string(info.param.operation) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    EachOperation, FailureAtOpen,
    ::testing::Values(FailureCase{"GetDefaultKinectSensor", E_FAIL},
                      FailureCase{"GetDefaultKinectSensor", static_cast<HRESULT>(0x80070015u)},
                      FailureCase{"Open", E_FAIL}, FailureCase{"Open", E_ABORT}),
    failureName);
INSTANTIATE_TEST_SUITE_P(
    EachOperation, FailureAtBegin,
    ::testing::Values(FailureCase{"get_BodyFrameSource", E_FAIL},
                      FailureCase{"get_BodyFrameSource", static_cast<HRESULT>(0x8007000Eu)},
                      FailureCase{"OpenReader", E_FAIL},
                      FailureCase{"OpenReader", static_cast<HRESULT>(0x80070005u)}),
    failureName);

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
    // The host sees the code itself, 0x80004004.
    EXPECT_EQ(static_cast<std::uint32_t>(beginBodyTracking(&Deliveries::collect)), 0x80004004u);
    // One capture spans both refused begins, the one before any open in this test and the one
    // after the close, so the line is expected twice.
    EXPECT_EQ(err.finish(), "Sensor Not open.\nSensor Not open.\n");
}

// The height in whole millimetres, truncated; not a number or out of range gives the lowest
// 32-bit value.
struct HeightCase {
    const char* name;
    // The fourth component of the floor plane, which is the sensor's height in metres.
    float w;
    QuorvelLong millimetres;
};

void PrintTo(const HeightCase& c, std::ostream* os) { *os << c.name; }

class CameraHeight : public LibraryTest, public ::testing::WithParamInterface<HeightCase> {};

TEST_P(CameraHeight, CloseReturnsItInMillimetres) {
    const HeightCase& c = GetParam();
    RecordedFrame frame;
    frame.floorClipPlane = {0.0f, 1.0f, 0.0f, c.w};
    frame.bodies = {standingBody(5)};
    openAndPlay({frame}, '\0', 'T', 'C');
    EXPECT_EQ(closeSensor(), c.millimetres);
    // The height outlives the sensor: a second close returns it again.
    EXPECT_EQ(closeSensor(), c.millimetres);
}

// 0.8567 m is 856.7 mm and gives 856; -0.0015 m is -1.5 mm and gives -1, so the cut is towards
// zero. 3.0e6 m would be 3,000,000,000 mm, above the 32-bit limit of 2,147,483,647, while 2000 m
// still fits. The lowest value is written as a subtraction because 2147483648 does not fit a
// 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Heights, CameraHeight,
    ::testing::Values(
        HeightCase{"TruncatedNotRounded", 0.8567f, 856}, HeightCase{"OneMetre", 1.0f, 1000},
        HeightCase{"SmallNegative", -0.0015f, -1},
        HeightCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), -2147483647 - 1},
        HeightCase{"Infinite", std::numeric_limits<float>::infinity(), -2147483647 - 1},
        HeightCase{"OutOfRange", 3.0e6f, -2147483647 - 1},
        HeightCase{"LargeInRange", 2000.0f, 2000000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
