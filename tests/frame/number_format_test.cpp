/*
 * Checks the writer of floats with three decimals against referenceNumber, character for
 * character, and the integer writers against fixed texts. The float tests go from chosen boundary
 * values through random bit patterns to the neighbours of the points where rounding turns. One
 * test changes the rounding mode of the running thread, which the tests after it share, so it has
 * to put the mode back on its way out.
 */
#include "number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "reference_document.h"

namespace {

std::string fixed3(float value) {
    char text[kMaxFixed3Length + 1];
    // The writer returns the end of its text, which bounds the string, so no terminating zero is
    // relied on.
    char* end = writeFixed3(text, value);
    return std::string(text, end);
}

TEST(NumberFormat, MatchesPrintfOnBoundaryValues) {
    // 2147483.5 is 2147483500 thousandths and fits a signed 32-bit integer, whose largest value is
    // 2147483647; 2147484 is 2147484000 thousandths and does not.
    const float values[] = {
        0.0f, -0.0f, 0.0005f, -0.0005f, 0.0015f, 0.0025f, 1.0005f, 2.5e-4f, -2.5e-4f, 0.001f,
        0.999f, 0.9995f, 0.99949f, 9.9995f, 1.0f, -1.0f, 123.4565f, 1e-45f, -1e-45f, FLT_MIN,
        -FLT_MIN, 1e7f, 16777216.0f, 16777217.0f, 8388607.5f, 4503599627370496.0f,
        9007199254740992.0f, 18014398509481984.0f, 1.8446744e16f, 1.8446746e16f, 1e19f, 1e30f,
        FLT_MAX, -FLT_MAX, 0.1f, 0.2f, 0.3f, -0.3f, 3.14159265f, 2147483648.0f, -2147483648.0f,
        // Thousandths at the top and bottom of the 32-bit range.
        2147483.0f, -2147483.0f, 2147483.5f, -2147483.5f, 2147484.0f, -2147484.0f, 9.9995f,
        -9.9995f};
    for (float v : values) EXPECT_EQ(fixed3(v), referenceNumber(v)) << "value " << v;
}

TEST(NumberFormat, MatchesPrintfOnRandomFloats) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<std::uint32_t> bits;
    std::uniform_real_distribution<float> metres(-10.0f, 10.0f);
    for (int i = 0; i < 2000000; ++i) {
        // Any bit pattern can come up, so NaNs, infinities and subnormals are covered too.
        const float anyFloat = std::bit_cast<float>(bits(random));
        ASSERT_EQ(fixed3(anyFloat), referenceNumber(anyFloat))
            << "bits " << std::bit_cast<std::uint32_t>(anyFloat);
        // Only about one bit pattern in eighteen has a size between 0.0005 and 10, so values of
        // that size are drawn separately.
        const float joint = metres(random);
        ASSERT_EQ(fixed3(joint), referenceNumber(joint)) << "value " << joint;
    }
}

// Around every thousandth below 10 and every halfway point between two, the nearest floats on
// both sides: where rounding decides the last digit, and where short numbers give way to wide.
TEST(NumberFormat, MatchesPrintfBesideEveryThousandthAndHalfway) {
    for (int k = 0; k <= 10001; ++k) {
        for (const double point : {k / 1000.0, (k + 0.5) / 1000.0}) {
            // The nearest float may lie on either side of the point, or on it as with 0.0625, so
            // both neighbours are tried as well. At k = 0 the lower neighbour of zero is a tiny
            // negative number, written with its sign.
            const float nearest = static_cast<float>(point);
            for (float v :
                 {std::nextafter(nearest, -1.0f), nearest, std::nextafter(nearest, 100.0f)}) {
                ASSERT_EQ(fixed3(v), referenceNumber(v)) << "value " << v;
                ASSERT_EQ(fixed3(-v), referenceNumber(-v)) << "value " << -v;
            }
        }
    }
}

// printf rounds in the current rounding mode, and so must the writer.
TEST(NumberFormat, FollowsTheCurrentRoundingMode) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows C library's printf rounds the same in every rounding mode, so it "
                    "is no reference here";
#endif
    std::mt19937 random(7);
    std::uniform_real_distribution<float> metres(-12.0f, 12.0f);
    std::uniform_int_distribution<std::uint32_t> bits;
    // Exact ties tell the modes apart: 0.0625 becomes 0.063 upward and 0.062 in the other three,
    // while -0.3125 becomes -0.313 only downward.
    const float ties[] = {0.0625f, 0.1875f, -0.3125f, 2.0625f, 9.9995f, -9.9995f, 0.0005f, 1.5e-3f};
    for (const int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (float v : ties)
            EXPECT_EQ(fixed3(v), referenceNumber(v)) << "mode " << mode << " value " << v;
        for (int i = 0; i < 100000; ++i) {
            const float joint = metres(random);
            const float anyFloat = std::bit_cast<float>(bits(random));
            // A plain comparison instead of ASSERT_EQ, because the mode must be set back before
            // FAIL leaves the test.
            if (fixed3(joint) != referenceNumber(joint) ||
                fixed3(anyFloat) != referenceNumber(anyFloat)) {
                std::fesetround(FE_TONEAREST);
                FAIL() << "mode " << mode << " value " << joint << " or bits "
                       << std::bit_cast<std::uint32_t>(anyFloat);
            }
        }
    }
    // Without this the tests that follow would run in the last mode of the list, toward zero.
    std::fesetround(FE_TONEAREST);
}

TEST(NumberFormat, TiesRoundToEvenLikePrintf) {
    // Halfway thousandths that a float holds exactly.
    for (float v : {0.0625f, 0.1875f, 0.3125f, 0.4375f, 2.0625f, -0.0625f, 1.5e-3f})
        EXPECT_EQ(fixed3(v), referenceNumber(v)) << v;
    // 62.5 thousandths go down to the even 62, and 187.5 go up to the even 188.
    EXPECT_EQ(fixed3(0.0625f), "0.062");
    EXPECT_EQ(fixed3(0.1875f), "0.188");
}

TEST(NumberFormat, NonFiniteIsNullAndSignIsKept) {
    EXPECT_EQ(fixed3(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(fixed3(-std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(fixed3(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(fixed3(-std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(fixed3(-0.0f), "-0.000");
    // The value rounds to zero but keeps its minus, as printf does; the NaN and infinities above
    // lose theirs.
    EXPECT_EQ(fixed3(-0.0001f), "-0.000");
    // The longest text: a minus, 39 digits, the point and three decimals make 44 characters.
    EXPECT_EQ(fixed3(-FLT_MAX).size(), static_cast<std::size_t>(kMaxFixed3Length));
}

TEST(NumberFormat, Integers) {
    char text[32];
    EXPECT_EQ(std::string(text, writeInt32(text, 0)), "0");
    // 2147483648 does not fit an int, so the smallest int is written as a subtraction.
    EXPECT_EQ(std::string(text, writeInt32(text, -2147483647 - 1)), "-2147483648");
    EXPECT_EQ(std::string(text, writeInt64(text, std::numeric_limits<std::int64_t>::min())),
              "-9223372036854775808");
    EXPECT_EQ(std::string(text, writeInt64(text, 72057594037927936)), "72057594037927936");
}

}  // namespace
