// Numbers in the form most recordings write them (-?d+.d+) are read by a short path of the
// loader's own; every value must still be the nearest double to its text (and so the same float
// as through the parser), and whatever is not in that form, valid or not, must go to the parser
// and be read or refused as before.
#include "recording_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quorvel::sim;

struct NumberCase {
    const char* text;
    bool valid;  // as JSON, and within the float range
};

class LoaderNumbers : public ::testing::TestWithParam<NumberCase> {};

std::string bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return std::to_string(b);
}

std::string bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return std::to_string(b);
}

// The value as "t" (a double) and as each of the floor plane's numbers (floats), through the
// fast path and the DOM path: both agree, bit for bit, with the correctly rounded value (glibc's
// strtod), or both refuse the line with the same error.
TEST_P(LoaderNumbers, ReadAsTheNearestValueOrRefusedAsBefore) {
    const std::string value = GetParam().text;
    const std::string negated = value[0] == '-' ? value.substr(1) : "-" + value;
    const std::string line = "{\"t\":" + value + ",\"floorClipPlane\":[" + value + "," + value +
                             "," + negated + ",1]}\n";
    std::string error, domError;
    const auto fast = parseRecording(line, "numbers.jsonl", error);
    const auto dom = parseRecordingThroughDom(line, "numbers.jsonl", domError);
    ASSERT_EQ(!fast, !dom) << error << domError;
    EXPECT_EQ(error, domError);
    ASSERT_EQ(!!fast, GetParam().valid) << line << error;
    if (!fast) return;
    const double nearest = std::strtod(value.c_str(), nullptr);
    const FrameRecord& a = fast->frames.at(0);
    const FrameRecord& b = dom->frames.at(0);
    EXPECT_EQ(bits(a.t), bits(nearest));
    EXPECT_EQ(bits(b.t), bits(nearest));
    EXPECT_EQ(bits(a.floorClipPlane.x), bits(static_cast<float>(nearest)));
    EXPECT_EQ(bits(b.floorClipPlane.x), bits(static_cast<float>(nearest)));
    EXPECT_EQ(bits(a.floorClipPlane.z), bits(static_cast<float>(-nearest)));
    EXPECT_EQ(bits(b.floorClipPlane.z), bits(static_cast<float>(-nearest)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoaderNumbers,
    ::testing::Values(
        NumberCase{"0.1", true}, NumberCase{"0.3", true}, NumberCase{"0.0", true},
        NumberCase{"-0.0", true}, NumberCase{"-0.52065295", true}, NumberCase{"1.3217237", true},
        NumberCase{"0.30000000000000004", true}, NumberCase{"1.0000000000000002", true},
        NumberCase{"16777217.0", true},              // between two floats: to the even one
        NumberCase{"0.1234567890123456789", true},   // 19 digits
        NumberCase{"0.12345678901234567890", true},  // 20: the parser's
        NumberCase{"9007199254740.991", true},       // 2^53 - 1 as digits
        NumberCase{"9007199254740.993", true},       // beyond: the parser's
        NumberCase{"1234567890123456789.5", true}, NumberCase{"0.0000000000000000000001", true},
        NumberCase{"2.5e-3", true}, NumberCase{"33.333", true}, NumberCase{"7", true},
        NumberCase{"340282356779733661637539395458142568448.0", false},  // beyond float
        NumberCase{"01.5", false}, NumberCase{"1.", false}, NumberCase{"-.5", false},
        NumberCase{".5", false}, NumberCase{"1.5.5", false}, NumberCase{"--1.5", false},
        NumberCase{"1.5x", false}, NumberCase{"+1.5", false}, NumberCase{"1.5e", false}),
    [](const ::testing::TestParamInfo<NumberCase>& info) {
        return "Case" + std::to_string(info.index);
    });

// Decimals of every length from 1 to 21 digits and every split between the integer part and
// the fraction, each through both paths against strtod.
TEST(LoaderNumbersMany, DecimalsOfEveryLengthAreTheNearestValue) {
    std::mt19937_64 random(20261221);
    std::vector<std::string> values;
    std::string text;
    for (int n = 0; n < 4000; ++n) {
        const int digits = 1 + n % 21;
        const int whole = static_cast<int>(random() % digits);  // digits before the point
        std::string value = n % 2 ? "-" : "";
        for (int k = 0; k < digits; ++k) {
            if (k == whole) value += k == 0 ? "0." : ".";
            char digit = static_cast<char>('0' + random() % 10);
            if (k == 0 && whole > 0 && digit == '0') digit = '1';
            value += digit;
        }
        values.push_back(value);
        text += "{\"t\":" + value + ",\"floorClipPlane\":[" + value + ",0,0,0]}\n";
    }
    std::string error, domError;
    const auto fast = parseRecording(text, "numbers.jsonl", error);
    const auto dom = parseRecordingThroughDom(text, "numbers.jsonl", domError);
    ASSERT_TRUE(fast) << error;
    ASSERT_TRUE(dom) << domError;
    for (std::size_t n = 0; n < values.size(); ++n) {
        const double nearest = std::strtod(values[n].c_str(), nullptr);
        ASSERT_EQ(bits(fast->frames[n].t), bits(nearest)) << values[n];
        ASSERT_EQ(bits(dom->frames[n].t), bits(nearest)) << values[n];
        ASSERT_EQ(bits(fast->frames[n].floorClipPlane.x), bits(static_cast<float>(nearest)))
            << values[n];
        ASSERT_EQ(bits(dom->frames[n].floorClipPlane.x), bits(static_cast<float>(nearest)))
            << values[n];
    }
}

}  // namespace
