// Paths that are not recording files: a directory is refused with one line that names it, both
// through the control API and through QUORVEL_SIM_RECORDING, and nothing is thrown across the
// runtime's C interface.
#include "sim_test_support.h"

#include "c_api_guard.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace simtest {
namespace {

// A directory is given where a recording file is expected, once through the load call and once
// through the environment variable, and both must give the same one-line error. The fixture
// creates the directory under a temporary path. A third test needs no recording: it throws through
// the guard wrapper and checks the result and the text that come out.
class LoaderPaths : public SimTest {
protected:
    std::string directory() {
        std::string path = temporaryPath("recording-dir");
        std::filesystem::create_directories(path);
        return path;
    }
};

TEST_F(LoaderPaths, DirectoryIsRefusedByNameAndThePreviousRecordingStays) {
    load(framesJson(2));
    const std::string path = directory();
    ::testing::internal::CaptureStderr();
    EXPECT_NE(quorvelSimLoad(path.c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              path + ": cannot read the recording (Is a directory)\n");
    Session session;
    EXPECT_EQ(drainIds(session.reader), (std::vector<UINT64>{1, 2}));
}

#if !defined(_WIN32)
TEST_F(LoaderPaths, DirectoryInTheEnvironmentFailsGetDefaultKinectSensor) {
    const std::string path = directory();
    // No recording is loaded first, so the path in the variable is what the sensor call has to
    // work with.
    setenv("QUORVEL_SIM_RECORDING", path.c_str(), 1);
    IKinectSensor* sensor = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(GetDefaultKinectSensor(&sensor), E_FAIL);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Unset before the remaining checks, so that later tests in the same process do not pick up
    // the directory.
    unsetenv("QUORVEL_SIM_RECORDING");
    EXPECT_EQ(err, path + ": cannot read the recording (Is a directory)\n");
    EXPECT_EQ(sensor, nullptr);
}
#endif

// A std::exception is reported with its what() text, and anything else, such as the thrown int, as
// "unknown error". The overload without a failure value serves callables that return nothing.
TEST(ControlApiGuard, AnExceptionBecomesTheFailureResultAndOneLine) {
    ::testing::internal::CaptureStderr();
    const int result = quorvel::sim::guarded("quorvelSimExample", 1, []() -> int {
        throw std::length_error("basic_string::_M_create");
    });
    quorvel::sim::guarded("quorvelSimExample", [] { throw 42; });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "quorvelSimExample: failed: basic_string::_M_create\nquorvelSimExample: failed: "
              "unknown error\n");
    // Without an exception the callable's own result comes through: 0 here, not the failure value
    // 1.
    EXPECT_EQ(quorvel::sim::guarded("quorvelSimExample", 1, [] { return 0; }), 0);
}

}  // namespace
}  // namespace simtest
