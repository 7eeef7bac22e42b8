// quorvelSimFailNext: the next call of the operation returns the code, writes nothing and
// creates nothing; the call after it succeeds.
#include "sim_test_support.h"

#include <cstdint>
#include <ostream>

namespace simtest {
namespace {

// Runs a table of operation and error code pairs through one test that arms the failure, makes the
// call and then repeats it. callOperation turns the operation name into the SDK call, and
// releaseHandle undoes a successful one by the same name. The session must be open before the
// failure is armed, because opening it makes these very calls and would use the failure up. Two
// further tests cover arguments that must be ignored and a reset that must disarm.
struct Failure {
    const char* operation;
    HRESULT code;
};

// Found by googletest through the namespace of Failure and used in its messages. The unsigned cast
// makes -1 read as ffffffff.
void PrintTo(const Failure& failure, std::ostream* os) {
    *os << failure.operation << " fails with " << std::hex
        << static_cast<std::uint32_t>(failure.code);
}

class FailNext : public SimTest, public ::testing::WithParamInterface<Failure> {};

// Calls the operation once; `out` is the handle it would write.
HRESULT callOperation(const std::string& operation, Session& session, void** out) {
    // Any name not matched here ends up at OpenReader, so a new table entry needs its own branch.
    // Open writes no handle and leaves out untouched.
    if (operation == "GetDefaultKinectSensor")
        return GetDefaultKinectSensor(reinterpret_cast<IKinectSensor**>(out));
    if (operation == "Open") return session.sensor->Open();
    if (operation == "get_BodyFrameSource") {
        return session.sensor->get_BodyFrameSource(reinterpret_cast<IBodyFrameSource**>(out));
    }
    return session.source->OpenReader(reinterpret_cast<IBodyFrameReader**>(out));
}

// The name selects the type the handle was written as, since Release cannot be called through a
// void pointer. A null handle, as after Open, needs nothing.
void releaseHandle(void* handle, const std::string& operation) {
    if (!handle) return;
    if (operation == "GetDefaultKinectSensor") static_cast<IKinectSensor*>(handle)->Release();
    if (operation == "get_BodyFrameSource") static_cast<IBodyFrameSource*>(handle)->Release();
    if (operation == "OpenReader") static_cast<IBodyFrameReader*>(handle)->Release();
}

TEST_P(FailNext, NextCallReturnsTheCodeAndDoesNothingElse) {
    const Failure& failure = GetParam();
    load(framesJson(2));
    Session session;
    // With one frame served, the count of 1 checked below tells a run that goes on from one that
    // started over.
    ASSERT_EQ(takeFrame(session.reader), S_OK);
    // Taken once the session stands, so an object created by the failing call would raise the
    // count.
    int live = quorvelSimLiveObjects();

    quorvelSimFailNext(failure.operation, failure.code);
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* out = sentinel;
    EXPECT_EQ(callOperation(failure.operation, session, &out), failure.code);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(quorvelSimLiveObjects(), live);
    EXPECT_EQ(quorvelSimFramesServed(), 1) << "the current run goes on";

    // Open never writes out, so the marker would otherwise reach releaseHandle and be used as an
    // object.
    out = nullptr;
    EXPECT_EQ(callOperation(failure.operation, session, &out), S_OK);
    releaseHandle(out, failure.operation);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailNext,
    ::testing::Values(Failure{"GetDefaultKinectSensor", E_FAIL},
                      Failure{"GetDefaultKinectSensor", -1},
                      Failure{"Open", static_cast<HRESULT>(0x80070005u)}, Failure{"Open", E_FAIL},
                      Failure{"get_BodyFrameSource", E_OUTOFMEMORY},
                      Failure{"get_BodyFrameSource", E_FAIL}, Failure{"OpenReader", E_FAIL},
                      Failure{"OpenReader", static_cast<HRESULT>(0x8007001Fu)}),
    [](const ::testing::TestParamInfo<Failure>& info) {
        // The index keeps names unique where an operation repeats, giving Open_2 and Open_3.
        return std::string(info.param.operation) + "_" + std::to_string(info.index);
    });

TEST_F(SimTest, FailNextIgnoresUnknownOperationsAndNonFailureCodes) {
    ::testing::internal::CaptureStderr();
    // One argument is wrong in each call. The session opened afterwards shows that the second call
    // did not arm Open.
    quorvelSimFailNext("Close", E_FAIL);
    quorvelSimFailNext("Open", 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvelSimFailNext: unknown operation \"Close\"; ignored\n"
              "quorvelSimFailNext: code 0 for \"Open\" is not a failure; ignored\n");
    Session session;
    EXPECT_NE(session.reader, nullptr);
}

TEST_F(SimTest, ResetDropsPendingFailures) {
    // Aimed at the first call a session needs, so a failure that survived the reset would leave
    // the session without a sensor.
    quorvelSimFailNext("GetDefaultKinectSensor", E_FAIL);
    quorvelSimReset();
    load(framesJson(1));
    Session session;
    EXPECT_NE(session.reader, nullptr);
}

}  // namespace
}  // namespace simtest
