// Number text of the frame document, written without printf: no locale, no allocation.
#pragma once

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The longest text writeFixed3 produces: a sign, the 39 digits of the largest float, ".000".
inline constexpr int kMaxFixed3Length = 44;
inline constexpr int kMaxInt32Length = 11;  // "-2147483648"
inline constexpr int kMaxInt64Length = 20;  // "-9223372036854775808"

namespace number_text {

// "0.000" to "9.999", each in the low five characters of an 8-character word, indexed by
// thousandths: a number below 10 is one load and one store.
constexpr std::uint64_t shortNumberWord(int thousandths) {
    const char text[5] = {static_cast<char>('0' + thousandths / 1000), '.',
                          static_cast<char>('0' + thousandths / 100 % 10),
                          static_cast<char>('0' + thousandths / 10 % 10),
                          static_cast<char>('0' + thousandths % 10)};
    std::uint64_t word = 0;
    for (int i = 0; i < 5; ++i) {
        // The first character at the lowest address, whatever the byte order.
        const int shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << shift;
    }
    return word;
}
inline constexpr int kShortNumbers = 10000;
struct ShortNumberTable {
    std::uint64_t words[kShortNumbers];
};
constexpr ShortNumberTable makeShortNumbers() {
    ShortNumberTable table{};
    for (int i = 0; i < kShortNumbers; ++i) table.words[i] = shortNumberWord(i);
    return table;
}
alignas(64) inline constexpr ShortNumberTable kShortNumberWords = makeShortNumbers();

// Any value writeFixed3 takes: magnitudes of 10 and more, and non-finite values.
char* writeFixed3Wide(char* out, float value) noexcept;

}  // namespace number_text

// Writes value as printf("%.3f", (double)value) writes it in the C locale and the current
// rounding mode: a minus sign whenever the sign bit is set (so "-0.000" for negative zero),
// and "null" for a value that is not finite, which JSON cannot spell otherwise. Returns the
// end of the text; no NUL is written. The characters up to kFixed3Reach past out may be
// overwritten with scratch, so the buffer needs that much room (text written next covers it).
//
// Joint positions in metres and rotation components print below 10: that case is written
// here as one 8-character store without branches on the digits; wider values go to the
// general path.
inline constexpr int kFixed3Reach = 8;

// The exact value times 1000 rounded to an integer in the current rounding mode (ties to
// even by default), as printf rounds the signed value. A float has 24 significant bits and
// 1000 has 7, so the product is exact in double: rounding it once is rounding the exact
// decimal value to three places.
inline std::int32_t roundedThousandths(float value) noexcept {
    const double scaled = static_cast<double>(value) * 1000.0;
#if defined(__SSE2__)
    // cvtsd2si rounds in the current mode; NaN and values out of range give INT32_MIN.
    return _mm_cvtsd_si32(_mm_set_sd(scaled));
#else
    const double rounded = std::nearbyint(scaled);
    return std::fabs(rounded) < 10000.0 ? static_cast<std::int32_t>(rounded) : INT32_MIN;
#endif
}

inline char* writeFixed3(char* out, float value) noexcept {
    const std::int32_t thousandths = roundedThousandths(value);
    // Below 10 in magnitude after rounding: "d.ddd", after a minus sign for a set sign bit.
    // Unsigned, so that thousandths near the top of the 32-bit range cannot overflow.
    if (static_cast<std::uint32_t>(thousandths) + 9999u >= 19999u) [[unlikely]]
        return number_text::writeFixed3Wide(out, value);
    const auto magnitude = static_cast<std::uint32_t>(thousandths < 0 ? -thousandths : thousandths);
    // The minus sign is written whenever the sign bit is set; otherwise the digits cover it.
    *out = '-';
    out += std::bit_cast<std::uint32_t>(value) >> 31;
    std::memcpy(out, &number_text::kShortNumberWords.words[magnitude], 8);
    return out + 5;
}

char* writeInt32(char* out, std::int32_t value) noexcept;
char* writeInt64(char* out, std::int64_t value) noexcept;
