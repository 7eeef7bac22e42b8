// `--smooth` values: every form that is accepted, and a clear message for each that is not.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "smoothing/smoothing_settings.h"

using quorvel::host::parseSmoothing;
using quorvel::host::SmoothingSettings;

namespace {

// One `error` string and one `s` serve all five forms in turn. ASSERT_TRUE ends the test before an
// empty result can be dereferenced, and prints the parser's own message as the reason.
TEST(SmoothingSettings, AcceptedForms) {
    std::string error;
    auto s = parseSmoothing("one-euro", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, SmoothingSettings::Kind::oneEuro);

    s = parseSmoothing("one-euro:1.5,0.25,2", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->oneEuro.minCutoff, 1.5);
    EXPECT_EQ(s->oneEuro.beta, 0.25);
    EXPECT_EQ(s->oneEuro.derivativeCutoff, 2.0);

    s = parseSmoothing("holt", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->kind, SmoothingSettings::Kind::holt);
    // The jitter radius alone tells the presets apart: 0.05 here, against 0.1 for "medium", 0 for
    // "none" and 1.0 for "aggressive".
    EXPECT_EQ(s->holt.jitterRadius, 0.05);  // the preset "default"

    s = parseSmoothing("holt:medium", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->holt.correction, 0.1);

    // Five numbers instead of a preset name. The first and last are checked, and all five differ,
    // so a shifted field would show.
    s = parseSmoothing("holt:0.6,0.2,0.4,0.03,0.02", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->holt.smoothing, 0.6);
    EXPECT_EQ(s->holt.maxDeviationRadius, 0.02);
}

struct Rejected {
    const char* text;
    const char* message;
};

class SmoothingSettingsRejected : public testing::TestWithParam<Rejected> {};

// The message is compared whole, so its wording and the way it echoes the bad value, such as -0.1,
// are part of what callers may rely on.
TEST_P(SmoothingSettingsRejected, SaysWhatIsWrong) {
    std::string error;
    EXPECT_FALSE(parseSmoothing(GetParam().text, error));
    EXPECT_EQ(error, GetParam().message);
}

// Apart from the wrong counts and names, a case breaks one field and keeps the rest valid, so only
// one rule can produce its message. The last case still has five fields, because the gap between
// two commas counts as one; it therefore fails as a number and not as a count.
INSTANTIATE_TEST_SUITE_P(
    Values, SmoothingSettingsRejected,
    testing::Values(
        Rejected{"kalman", "--smooth: unknown filter 'kalman' (one-euro or holt)"},
        Rejected{"one-euro:1,2",
                 "--smooth one-euro: expected 3 numbers mincutoff,beta,dcutoff, got 2"},
        Rejected{"one-euro:1,x,1", "--smooth one-euro: 'x' is not a number"},
        Rejected{"one-euro:0,0.1,1",
                 "--smooth one-euro: mincutoff must be greater than 0 Hz, got 0"},
        Rejected{"one-euro:1,-0.1,1", "--smooth one-euro: beta must be at least 0, got -0.1"},
        Rejected{"one-euro:1,0.1,-1",
                 "--smooth one-euro: dcutoff must be greater than 0 Hz, got -1"},
        Rejected{"one-euro:1,inf,1", "--smooth one-euro: 'inf' is not a number"},
        Rejected{"holt:strong",
                 "--smooth holt: unknown preset 'strong' (none, default, medium, aggressive, or "
                 "s,c,p,j,m)"},
        Rejected{"holt:0.5,0.5,0.5,0.05",
                 "--smooth holt: expected 5 numbers "
                 "smoothing,correction,prediction,jitter,maxdeviation, got 4"},
        Rejected{"holt:1,0.5,0.5,0.05,0.04",
                 "--smooth holt: smoothing must be at least 0 and below 1, got 1"},
        Rejected{"holt:0.5,1.5,0.5,0.05,0.04",
                 "--smooth holt: correction must be from 0 to 1, got 1.5"},
        Rejected{"holt:0.5,0.5,-1,0.05,0.04",
                 "--smooth holt: prediction must be at least 0, got -1"},
        Rejected{"holt:0.5,0.5,0.5,-0.05,0.04",
                 "--smooth holt: jitter radius must be at least 0 m, got -0.05"},
        Rejected{"holt:0.5,0.5,0.5,0.05,-1",
                 "--smooth holt: maximum deviation radius must be at least 0 m, got -1"},
        Rejected{"holt:0.5,,0.5,0.05,0.04", "--smooth holt: '' is not a number"}),
    // Each case by its text, e.g. holt_1_0_5_0_5_0_05_0_04.
    [](const testing::TestParamInfo<Rejected>& info) {
        std::string name;
        for (const char* c = info.param.text; *c != '\0'; ++c) {
            // isalnum is undefined for negative values, which a plain char may hold, hence the
            // cast. GoogleTest takes only letters, digits and underscores in these names.
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        // The index keeps names unique when two texts differ only in punctuation: "one-euro:1,2"
        // becomes one_euro_1_2_1.
        return name + "_" + std::to_string(info.index);
    });

}  // namespace
