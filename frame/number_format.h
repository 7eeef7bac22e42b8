// Number text of the frame document, written without printf: no locale, no allocation.
#pragma once

#include <cstdint>

// The longest text writeFixed3 produces: a sign, the 39 digits of the largest float, ".000".
inline constexpr int kMaxFixed3Length = 44;
inline constexpr int kMaxInt32Length = 11;  // "-2147483648"
inline constexpr int kMaxInt64Length = 20;  // "-9223372036854775808"

// Writes value as printf("%.3f", (double)value) writes it in the C locale and the current
// rounding mode: a minus sign whenever the sign bit is set (so "-0.000" for negative zero),
// and "null" for a value that is not finite, which JSON cannot spell otherwise. Returns the
// end of the text; no NUL is written.
char* writeFixed3(char* out, float value) noexcept;

char* writeInt32(char* out, std::int32_t value) noexcept;
char* writeInt64(char* out, std::int64_t value) noexcept;
