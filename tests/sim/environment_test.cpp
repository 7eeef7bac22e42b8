// QUORVEL_SIM_RECORDING and QUORVEL_SIM_PACING, and their precedence under the control API.
#include "sim_test_support.h"

#include <chrono>
#include <cstdlib>

// Checks which recording and which pacing a session ends up with when the control API, the
// environment and the built-in defaults compete. Each test sets its variables through ScopedEnv
// before it opens the Session or asks for the sensor, because the settings take effect there.
// Pacing is not read back but observed: twoFramesOneLate supplies a recording whose second frame
// is far away, and pacingOf sees whether that frame arrives. The function declared here is defined
// in a C source, hence the C linkage.
extern "C" int quorvelSimHeaderFromC(void);

namespace simtest {
namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
#if defined(_WIN32)
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        _putenv_s(name, value.c_str());
    }
    ~ScopedEnv() { _putenv_s(name_, ""); }  // an empty value removes the variable
#else
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { unsetenv(name_); }
#endif

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the tests pass string literals.
    const char* name_;
};

using Environment = SimTest;

// Frame 1 is due only far in the future: stepped hands it out once frame 0 is released, real
// time does not.
std::string twoFramesOneLate() {
    // Times are in milliseconds, so 1e9 is more than eleven days away and no slow machine can
    // reach it.
    return "{\"bodies\":[" + bodyJson(1) + "]}\n{\"t\":1e9,\"bodies\":[" + bodyJson(2) + "]}\n";
}

// Uses up the frames it looks at, so each call needs a newly opened session. Any second result
// other than S_OK counts as real time.
int pacingOf(IBodyFrameReader* reader) {
    EXPECT_EQ(takeFrame(reader), S_OK);
    HRESULT second = takeFrame(reader);
    return second == S_OK ? QUORVEL_SIM_STEPPED : QUORVEL_SIM_REALTIME;
}

TEST_F(Environment, RecordingNamedByTheEnvironmentPlaysWhenNothingIsLoaded) {
    ScopedEnv env("QUORVEL_SIM_RECORDING", writeFile("env.jsonl", framesJson(3)));
    Session session;
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2, 3}));
}

TEST_F(Environment, InvalidEnvironmentRecordingFailsGetDefaultKinectSensor) {
    std::string path = writeFile("env-bad.jsonl", framesJson(1) + "{\"x\":1}\n");
    ScopedEnv env("QUORVEL_SIM_RECORDING", path);
    // A marker that is never dereferenced: if the failing call wrote anything, even null, the last
    // check would see it.
    IKinectSensor* sensor = reinterpret_cast<IKinectSensor*>(0x1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDefaultKinectSensor(&sensor), E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), path + ":2: unknown key \"x\"\n");
    EXPECT_EQ(sensor, reinterpret_cast<IKinectSensor*>(0x1));
}

TEST_F(Environment, UnreadableEnvironmentRecordingFailsGetDefaultKinectSensor) {
    // Nothing creates this file, so opening it fails with the system's own message.
    std::string path = ::testing::TempDir() + "missing-env.jsonl";
    ScopedEnv env("QUORVEL_SIM_RECORDING", path);
    IKinectSensor* sensor = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDefaultKinectSensor(&sensor), E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              path + ": cannot read the recording (No such file or directory)\n");
    EXPECT_EQ(sensor, nullptr);
}

TEST_F(Environment, RecordingLoadedThroughTheApiComesFirst) {
    // The file is not even JSON, so the session could not deliver these ids if the variable were
    // consulted first.
    ScopedEnv env("QUORVEL_SIM_RECORDING", writeFile("env-ignored.jsonl", "not json\n"));
    load(framesJson(2));
    Session session;
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2}));
}

TEST_F(Environment, PacingFromTheEnvironmentUnlessSetThroughTheApi) {
    load(twoFramesOneLate());
    {
        Session session;
        EXPECT_EQ(pacingOf(session.reader), QUORVEL_SIM_STEPPED)
            << "a recording defaults to stepped";
    }
    // Declared after the first block, so that session saw no variable. It stays set to the end,
    // which makes the last session a true contest between API and environment.
    ScopedEnv env("QUORVEL_SIM_PACING", "realtime");
    {
        Session session;
        EXPECT_EQ(pacingOf(session.reader), QUORVEL_SIM_REALTIME);
    }
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    Session session;
    EXPECT_EQ(pacingOf(session.reader), QUORVEL_SIM_STEPPED);
}

TEST_F(Environment, UnknownPacingNameIsReportedAndIgnored) {
    load(twoFramesOneLate());
    ScopedEnv env("QUORVEL_SIM_PACING", "fast");
    ::testing::internal::CaptureStderr();
    // Opened while stderr is captured, since this is when the variable is read and the complaint
    // printed.
    Session session;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvel_sim: QUORVEL_SIM_PACING must be \"stepped\" or \"realtime\", found "
              "\"fast\"; ignored\n");
    EXPECT_EQ(pacingOf(session.reader), QUORVEL_SIM_STEPPED);
}

TEST_F(Environment, DefaultSessionPlaysInRealTimeWhenNothingIsLoaded) {
    Session session;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(takeFrame(session.reader), S_OK);
    HRESULT second = takeFrame(session.reader);
    // Frames are about 33 ms apart, so the second cannot be due if both calls finished within 30
    // ms. On a slower run either result would be legitimate, hence the skip.
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(30)) {
        GTEST_SKIP() << "too slow to tell real time from stepped";
    }
    EXPECT_EQ(second, E_PENDING);
}

// The C function returns 0 when the served count and the two pacing constants add up to 1, as with
// no frame served and constants 0 and 1.
TEST(CHeader, ControlApiIsUsableFromC) { EXPECT_EQ(quorvelSimHeaderFromC(), 0); }

}  // namespace
}  // namespace simtest
