// The One Euro filter against the series its authors publish with their reference
// implementation (120 Hz, mincutoff 1, beta 0.1, dcutoff 1).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "smoothing/one_euro_filter.h"

using quorvel::host::OneEuroFilter;
using quorvel::host::OneEuroParameters;

namespace {

struct Sample {
    double timestamp, noisy, filtered;
};

std::vector<Sample> readReference(const std::string& path) {
    std::vector<Sample> samples;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // timestamp,signal,noisy,filtered
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string timestamp, signal, noisy, filtered;
        std::getline(fields, timestamp, ',');
        std::getline(fields, signal, ',');
        std::getline(fields, noisy, ',');
        std::getline(fields, filtered, ',');
        samples.push_back({std::stod(timestamp), std::stod(noisy), std::stod(filtered)});
    }
    return samples;
}

TEST(OneEuroFilter, MatchesThePublishedReferenceSeries) {
    const std::vector<Sample> samples = readReference(QUORVEL_ONE_EURO_REFERENCE);
    if (samples.empty()) {
        GTEST_SKIP() << "reference series not found at " << QUORVEL_ONE_EURO_REFERENCE
                     << " (the shared data folder beside the repository)";
    }
    ASSERT_EQ(samples.size(), 1200u);
    const OneEuroParameters parameters{1.0, 0.1, 1.0};
    OneEuroFilter filter;
    double worst = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The file prints its times rounded to six digits; the series was made at exactly 120 Hz.
        const double t = static_cast<double>(i) / 120.0;
        ASSERT_NEAR(samples[i].timestamp, t, 5e-6) << "sample " << i;
        const double out = filter.filter(samples[i].noisy, t, parameters);
        ASSERT_NEAR(out, samples[i].filtered, 1e-5) << "sample " << i;
        worst = std::fmax(worst, std::fabs(out - samples[i].filtered));
    }
    RecordProperty("largest_difference", std::to_string(worst));
}

TEST(OneEuroFilter, FirstSamplePassesAndResetStartsAgain) {
    OneEuroFilter filter;
    const OneEuroParameters parameters{1.0, 0.0, 1.0};
    EXPECT_EQ(filter.filter(3.0, 0.0, parameters), 3.0);
    const double second = filter.filter(4.0, 1.0 / 30.0, parameters);
    EXPECT_GT(second, 3.0);
    EXPECT_LT(second, 4.0);
    // A time that does not advance changes nothing.
    EXPECT_EQ(filter.filter(100.0, 1.0 / 30.0, parameters), second);
    filter.reset();
    EXPECT_EQ(filter.filter(-7.0, 5.0, parameters), -7.0);
}

TEST(OneEuroFilter, FasterMovementIsFollowedMoreClosely) {
    // The same step, with beta 0 and with a large beta: the speed-dependent cut-off lags less.
    auto lagAfterStep = [](double beta) {
        OneEuroFilter filter;
        const OneEuroParameters parameters{1.0, beta, 1.0};
        filter.filter(0.0, 0.0, parameters);
        double out = 0.0;
        for (int i = 1; i <= 3; ++i) out = filter.filter(1.0, i / 30.0, parameters);
        return 1.0 - out;
    };
    EXPECT_LT(lagAfterStep(10.0), lagAfterStep(0.0) * 0.8);
}

}  // namespace
