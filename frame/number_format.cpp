#include "number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* writeUnsigned(char* out, std::uint64_t value) noexcept {
    if (value < 10) {
        *out = static_cast<char>('0' + value);
        return out + 1;
    }
    if (value < 100) {
        std::memcpy(out, kDigitPairs + 2 * value, 2);
        return out + 2;
    }
    return std::to_chars(out, out + 20, value).ptr;
}

}  // namespace

char* number_text::writeFixed3Wide(char* out, float value) noexcept {
    const double exact = value;
    if (!std::isfinite(exact)) {
        std::memcpy(out, "null", 4);
        return out + 4;
    }
    if (std::signbit(exact)) *out++ = '-';
    // A float has 24 significant bits and 1000 has 7, so the product is exact in double:
    // rounding it once, signed and in the current rounding mode as printf does, is rounding
    // the exact decimal value to three places.
    const double scaled = std::fabs(std::nearbyint(exact * 1000.0));
    if (scaled >= 0x1p64) {
        // Only floats above 1.8e16 get here; they are integers, printed exactly.
        return std::to_chars(out, out + kMaxFixed3Length, std::fabs(exact),
                             std::chars_format::fixed, 3)
            .ptr;
    }
    const auto thousandths = static_cast<std::uint64_t>(scaled);
    out = writeUnsigned(out, thousandths / 1000);
    const auto fraction = static_cast<unsigned>(thousandths % 1000);
    out[0] = '.';
    out[1] = static_cast<char>('0' + fraction / 100);
    std::memcpy(out + 2, kDigitPairs + 2 * (fraction % 100), 2);
    return out + 4;
}

char* writeInt32(char* out, std::int32_t value) noexcept {
    return std::to_chars(out, out + kMaxInt32Length, value).ptr;
}

char* writeInt64(char* out, std::int64_t value) noexcept {
    return std::to_chars(out, out + kMaxInt64Length, value).ptr;
}
