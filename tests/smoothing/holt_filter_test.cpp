// The double-exponential joint filter: its presets, each of its four steps, and its resets.
#include <gtest/gtest.h>

#include <cmath>

#include "smoothing/holt_filter.h"
#include "smoothing/smoothing_settings.h"

using quorvel::host::HoltFilter;
using quorvel::host::HoltParameters;
using quorvel::host::holtPreset;
using quorvel::host::Vec3;

namespace {

constexpr int kTracked = 2, kInferred = 1, kNotTracked = 0;

double distance(Vec3 a, Vec3 b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

TEST(HoltFilter, PresetsHoldThePublishedValues) {
    struct Case {
        const char* name;
        HoltParameters expected;
    };
    const Case cases[] = {{"none", {0, 0, 0, 0, 0}},
                          {"default", {0.5, 0.5, 0.5, 0.05, 0.04}},
                          {"medium", {0.5, 0.1, 0.5, 0.1, 0.1}},
                          {"aggressive", {0.7, 0.3, 1.0, 1.0, 1.0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = holtPreset(c.name);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->smoothing, c.expected.smoothing);
        EXPECT_EQ(p->correction, c.expected.correction);
        EXPECT_EQ(p->prediction, c.expected.prediction);
        EXPECT_EQ(p->jitterRadius, c.expected.jitterRadius);
        EXPECT_EQ(p->maxDeviationRadius, c.expected.maxDeviationRadius);
    }
    EXPECT_FALSE(holtPreset("strong").has_value());
}

TEST(HoltFilter, PresetNonePassesEveryLocationThrough) {
    HoltFilter filter;
    const HoltParameters none = *holtPreset("none");
    for (int i = 0; i < 50; ++i) {
        const Vec3 raw{std::sin(i * 0.3), std::cos(i * 0.7) * 2.0, i * 0.01};
        const Vec3 out = filter.filter(raw, i % 3 == 0 ? kInferred : kTracked, none);
        EXPECT_EQ(out.x, raw.x);
        EXPECT_EQ(out.y, raw.y);
        EXPECT_EQ(out.z, raw.z);
    }
}

TEST(HoltFilter, FirstTwoFramesThenJitterIsDamped) {
    HoltFilter filter;
    const HoltParameters p{0.5, 0.5, 0.0, 0.05, 1.0};
    Vec3 out = filter.filter({1, 0, 0}, kTracked, p);
    EXPECT_EQ(out.x, 1.0);  // the first frame passes
    out = filter.filter({1.02, 0, 0}, kTracked, p);
    EXPECT_DOUBLE_EQ(out.x, 1.01);  // the second is the mean of the two
    // A 1 cm move (within the 5 cm radius) is scaled to 1/5 of itself before smoothing:
    // level = 0.5 * (1.01 + 0.2 * 0.01) + 0.5 * (1.01 + trend 0.005).
    out = filter.filter({1.02, 0, 0}, kTracked, p);
    EXPECT_NEAR(out.x, 0.5 * 1.012 + 0.5 * 1.015, 1e-12);
}

TEST(HoltFilter, PredictionIsHeldWithinTheMaximumDeviation) {
    // A steady ramp: with a large prediction the output would run ahead; the radius holds it
    // within 4 cm of the raw location (2 cm for inferred joints).
    for (const int state : {kTracked, kInferred}) {
        HoltFilter filter;
        const HoltParameters p{0.5, 0.5, 10.0, 0.0, 0.04};
        for (int i = 0; i < 40; ++i) {
            const Vec3 raw{0.05 * i, 0, 0};
            const Vec3 out = filter.filter(raw, state, p);
            EXPECT_LE(distance(out, raw), (state == kTracked ? 0.04 : 0.02) + 1e-12)
                << "frame " << i;
        }
    }
}

TEST(HoltFilter, ConvergesOnAStillJointAndResetsWhenNotTracked) {
    HoltFilter filter;
    const HoltParameters p = *holtPreset("aggressive");
    Vec3 out;
    for (int i = 0; i < 200; ++i) out = filter.filter({0.3, -0.2, 2.0}, kTracked, p);
    EXPECT_NEAR(distance(out, {0.3, -0.2, 2.0}), 0.0, 1e-9);
    // Not tracked: passes and forgets; the next tracked frame starts afresh.
    out = filter.filter({5, 5, 5}, kNotTracked, p);
    EXPECT_EQ(out.x, 5.0);
    out = filter.filter({-1, 0, 1}, kTracked, p);
    EXPECT_EQ(out.x, -1.0);
    EXPECT_EQ(out.z, 1.0);
}

}  // namespace
