// quorvelSimRecordingDurationMs: how long the loaded recording plays in real time.
#include "sim_test_support.h"

#include <cmath>

namespace simtest {
namespace {

// One case of the duration test: the recording's text, one JSON object per line, and the
// milliseconds it should last. The cases show that the duration is the latest time reached, not
// the sum of the gaps or the last number written: 700 followed by 200 still gives 700.
struct Duration {
    const char* name;
    std::string text;
    double ms;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const Duration& d, std::ostream* os) { *os << d.name; }

class RecordingDuration : public SimTest, public ::testing::WithParamInterface<Duration> {};

TEST_P(RecordingDuration, IsWhenTheLastFrameBecomesAvailable) {
    load(GetParam().text);
    EXPECT_DOUBLE_EQ(quorvelSimRecordingDurationMs(), GetParam().ms);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingDuration,
    ::testing::Values(Duration{"Empty", "", 0.0}, Duration{"OneFrame", "{}\n", 0.0},
                      Duration{"DefaultSpacing", "{}\n{}\n{}\n", 33.333 + 33.333},
                      Duration{"GivenTimes", "{\"t\":5}\n{}\n{\"t\":1000.5}\n", 1000.5},
                      Duration{"TimeGoingBack", "{\"t\":700}\n{\"t\":200}\n", 700.0},
                      Duration{"NaNKeepsThePreviousTime", "{\"t\":40}\n{\"t\":\"NaN\"}\n", 40.0}),
    [](const ::testing::TestParamInfo<Duration>& info) { return std::string(info.param.name); });

// The fixture's reset leaves nothing loaded, so the first check sees NaN rather than 0, which is
// what an empty recording gives.
TEST_F(SimTest, DurationIsNaNWithoutALoadedRecordingAndAbout20SecondsForTheDefaultSession) {
    EXPECT_TRUE(std::isnan(quorvelSimRecordingDurationMs()));
    load("{\"t\":\"Infinity\"}\n");
    EXPECT_TRUE(std::isnan(quorvelSimRecordingDurationMs()));
    quorvelSimUseDefault();
    EXPECT_NEAR(quorvelSimRecordingDurationMs(), 20000.0, 2000.0);
}

}  // namespace
}  // namespace simtest
