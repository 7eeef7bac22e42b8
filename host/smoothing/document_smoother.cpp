#include "document_smoother.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QUORVEL_SMOOTHING_AVX)
#include <immintrin.h>
#endif

namespace quorvel::host {
namespace {

// The layout's landmarks (the library's fragments).
constexpr std::string_view kFrameKey = "\n\"frame\": ";
constexpr std::string_view kBodiesOpen = ",\n\"bodies\": [";
constexpr std::string_view kBodyOpen = "\n\t{\n\t\"id\": ";
constexpr std::string_view kY = ",\"y\":";
constexpr std::string_view kZ = ",\"z\":";
constexpr std::string_view kTrailer = "\n]\n}\n";
constexpr std::string_view kJointsOpen = ",\n\t\"joints\": {";
// A joint: [","] kJointName NAME kJointState STATE kJointLocation x kY y kZ z "}"
// kJointRotation x ",\"y\":" y ",\"z\":" z ",\"w\":" w kJointClose.
constexpr std::string_view kJointName = "\n\t\t\"";
constexpr std::string_view kJointState = "\": {\n\t\t\t\"state\": \"";
constexpr std::string_view kJointLocation = "\",\n\t\t\t\"location\": {\"x\":";
constexpr std::string_view kJointRotation = ",\n\t\t\t\"rotation\": {\"x\":";
constexpr std::string_view kJointClose = "}\n\t\t}";
constexpr std::size_t kJointNameLength[25] = {9, 8, 4, 4, 12, 9,  9, 8,  13, 10, 10, 9, 7,
                                              8, 9, 8, 8, 9,  10, 9, 13, 11, 9,  12, 10};
// The longest a number is written ("-" and 15 digits before the point, 3 after).
constexpr std::size_t kLongestNumber = 20;

static_assert(std::endian::native == std::endian::little, "numbers are read and written as words");

bool at(const char* p, const char* end, std::string_view literal) {
    return static_cast<std::size_t>(end - p) >= literal.size() &&
           std::memcmp(p, literal.data(), literal.size()) == 0;
}

const char* find(const char* p, const char* end, char c) {
    return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

// A literal of 5 to 8 characters as two overlapping 4-byte words.
struct Words {
    std::uint32_t first, last;
    std::size_t size;
};
constexpr Words words(std::string_view text) {
    const auto word = [&](std::size_t from) {
        std::uint32_t w = 0;
        for (std::size_t i = 4; i-- > 0;) w = w << 8 | static_cast<unsigned char>(text[from + i]);
        return w;
    };
    return {word(0), word(text.size() - 4), text.size()};
}
constexpr Words kJointCloseWords = words(kJointClose);
inline bool matches(const char* p, Words literal, const char* end) {
    if (static_cast<std::size_t>(end - p) < literal.size) return false;
    std::uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + literal.size - 4, 4);
    return ((first ^ literal.first) | (last ^ literal.last)) == 0;
}

// The first "}" from p on, or null. A joint's rotation takes 35 to 39 characters in the usual
// case, so 48 are compared at once (three 16-byte compares; SSE2 is in every x86-64), then
// memchr; elsewhere 8 characters at a time while 64 are left.
inline const char* findClose(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i braces = _mm_set1_epi8('}');
    while (end - p >= 48) {
        const auto* chunk = reinterpret_cast<const __m128i*>(p);
        const auto low = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(chunk), braces)));
        const auto middle = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(chunk + 1), braces)));
        const auto high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(chunk + 2), braces)));
        const std::uint64_t found =
            std::uint64_t{low} | std::uint64_t{middle} << 16 | std::uint64_t{high} << 32;
        if (found != 0) return p + std::countr_zero(found);
        p += 48;
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kBraces = kOnes * '}';
    while (end - p >= 64) {
        for (int words = 0; words < 8; ++words, p += 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t x = word ^ kBraces;  // a zero byte where a "}" is
            const std::uint64_t zero = (x - kOnes) & ~x & (kOnes << 7);
            if (zero != 0) return p + std::countr_zero(zero) / 8;
        }
    }
#endif
    return find(p, end, '}');
}

// A decimal integer; null when there is none.
const char* readInteger(const char* p, const char* end, std::int64_t& value) {
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* digits = p;
    std::uint64_t magnitude = 0;
    // Eight digits at a time while there are (a body's id has 17), then one at a time.
    while (end - p >= 8 && p - digits <= 11) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
        if ((word & kHigh) != kZeros || ((word + 0x0606060606060606ull) & kHigh) != kZeros) break;
        // The first digit is in the low byte: pairs, then fours, then all eight.
        std::uint64_t value = word - kZeros;
        value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FFull;
        value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFFull;
        value = (value * 10000 + (value >> 32)) & 0xFFFFFFFFull;
        magnitude = magnitude * 100000000 + value;
        p += 8;
    }
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 19) {
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    if (p == digits) return nullptr;
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return p;
}

// Any number with three decimals as whole thousandths ("-12.345" -> -12345), or null (isNull);
// returns the end, or null when it is neither.
const char* readAnyThousandths(const char* p, const char* end, std::int64_t& value, bool& isNull) {
    if (at(p, end, "null")) {
        isNull = true;
        return p + 4;
    }
    isNull = false;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* digits = p;
    std::int64_t whole = 0;
    while (p < end && *p >= '0' && *p <= '9' && p - digits < 15) {
        whole = whole * 10 + (*p - '0');
        ++p;
    }
    if (p == digits || end - p < 4 || *p != '.') return nullptr;
    for (int k = 1; k <= 3; ++k) {
        if (p[k] < '0' || p[k] > '9') return nullptr;
        whole = whole * 10 + (p[k] - '0');
    }
    value = negative ? -whole : whole;
    return p + 4;
}

// The same, quick for the usual case of one digit before the point ("d.ddd", "-d.ddd"): the
// five characters are checked and read as one 8-byte word.
inline const char* readThousandths(const char* p, const char* end, double& value, bool& isNull) {
    if (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        // Without branches on the sign (it changes from number to number).
        const unsigned negative = (word & 0xFF) == '-' ? 1 : 0;
        word >>= 8 * negative;
        // Digits become 0-9 and the point 0; each of the five must be below 10, the point 0.
        const std::uint64_t d = (word ^ 0x3030302E30ull) & 0xFFFFFFFFFFull;
        if ((((d + 0x7676767676ull) | d) & 0x8080808080ull) == 0 && (d & 0xFF00) == 0) {
            // The four digits side by side (the point's byte is 0), then combined in pairs and
            // the pairs at once by two multiplications.
            const std::uint64_t digits = (d & 0xFF) | d >> 8;
            const std::uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF00FF;
            const auto magnitude = static_cast<std::int64_t>((pairs * 0x640001 >> 16) & 0xFFFF);
            const std::int64_t sign = -static_cast<std::int64_t>(negative);  // 0 or -1
            value = static_cast<double>((magnitude ^ sign) - sign);
            isNull = false;
            return p + 5 + negative;
        }
    }
    std::int64_t thousandths = 0;
    p = readAnyThousandths(p, end, thousandths, isNull);
    value = static_cast<double>(thousandths);
    return p;
}

#if defined(__SSE2__)
// A joint's location in the usual case, each number with one digit before the point:
// [-]d.ddd,"y":[-]d.ddd,"z":[-]d.ddd} (25 to 28 characters and the "}"). For each of the eight
// ways the three signs can go, the characters that are fixed there (signs, points, keys, "}")
// and where the twelve digits are.
struct LocationLayout {
    // Character i is right when it is from low[i] to low[i] + range[i]: the fixed character
    // itself (range 0), a digit ("0" and 9), anything past the "}" (0 and 255).
    alignas(16) unsigned char low[32];
    alignas(16) unsigned char range[32];
    unsigned digits[3];  // each number's first digit
    unsigned close;      // the "}"
};
struct LocationLayouts {
    LocationLayout signs[8];  // bit a: axis a is negative
};
constexpr LocationLayouts makeLocationLayouts() {
    LocationLayouts layouts{};
    for (unsigned signs = 0; signs < 8; ++signs) {
        LocationLayout& layout = layouts.signs[signs];
        for (unsigned i = 0; i < 32; ++i) layout.range[i] = 255;
        unsigned at = 0;
        const auto fix = [&](char c) {
            layout.low[at] = static_cast<unsigned char>(c);
            layout.range[at++] = 0;
        };
        const auto digit = [&] {
            layout.low[at] = '0';
            layout.range[at++] = 9;
        };
        for (unsigned axis = 0; axis < 3; ++axis) {
            if (axis > 0) {
                for (char c : axis == 1 ? kY : kZ) fix(c);
            }
            if (signs >> axis & 1) fix('-');
            layout.digits[axis] = at;
            digit();
            fix('.');
            digit();
            digit();
            digit();
        }
        layout.close = at;
        fix('}');
    }
    return layouts;
}
constexpr LocationLayouts kLocationLayouts = makeLocationLayouts();

// The four digits "d.ddd" at p as a whole number of thousandths (they were checked).
inline std::int64_t fourDigits(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t d = word & 0x0F0F0F000Full;  // digits 0-9, the point 0
    const std::uint64_t digits = (d & 0xFF) | d >> 8;
    const std::uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF00FF;
    return static_cast<std::int64_t>((pairs * 0x640001 >> 16) & 0xFFFF);
}

// Bit i set where p[32 + i] is a "}", for the 64 characters from p + 32 on: in the usual case
// the whole of the joint's rotation with its "}", when p is at the joint's location.
inline std::uint64_t rotationBraces(const char* p) {
    const __m128i braces = _mm_set1_epi8('}');
    const auto* chunk = reinterpret_cast<const __m128i*>(p + 32);
    std::uint32_t masks[4];
    for (int i = 0; i < 4; ++i) {
        masks[i] = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(chunk + i), braces)));
    }
    return std::uint64_t{masks[0] | masks[1] << 16} | std::uint64_t{masks[2] | masks[3] << 16}
                                                          << 32;
}

// The usual location at p (32 characters readable), checked with two 16-byte loads and read
// without further checks: its three numbers as thousandths in value, and where its "}" is in
// close. false when the text is anything else (a longer number, null, not a location).
inline bool readUsualLocation(const char* p, unsigned& close, double* value) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const auto mask = [](__m128i lowBytes, __m128i highBytes) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(lowBytes)) |
               static_cast<std::uint32_t>(_mm_movemask_epi8(highBytes)) << 16;
    };
    const __m128i minus = _mm_set1_epi8('-');
    const std::uint32_t minuses = mask(_mm_cmpeq_epi8(low, minus), _mm_cmpeq_epi8(high, minus));
    // Where each sign would be follows from the signs before it.
    const unsigned x = minuses & 1;
    const unsigned y = minuses >> (10 + x) & 1;
    const unsigned z = minuses >> (20 + x + y) & 1;
    const LocationLayout& layout = kLocationLayouts.signs[x | y << 1 | z << 2];
    const auto* lows = reinterpret_cast<const __m128i*>(layout.low);
    const auto* ranges = reinterpret_cast<const __m128i*>(layout.range);
    // Within its range when what it is above its low is at most the range (bytes wrap).
    const auto within = [](__m128i text, __m128i lowest, __m128i range) {
        const __m128i above = _mm_sub_epi8(text, lowest);
        return _mm_cmpeq_epi8(_mm_min_epu8(above, range), above);
    };
    const __m128i right =
        _mm_and_si128(within(low, _mm_load_si128(lows), _mm_load_si128(ranges)),
                      within(high, _mm_load_si128(lows + 1), _mm_load_si128(ranges + 1)));
    if (_mm_movemask_epi8(right) != 0xFFFF) return false;
    close = layout.close;
    const std::int64_t vx = fourDigits(p + layout.digits[0]);
    const std::int64_t vy = fourDigits(p + layout.digits[1]);
    const std::int64_t vz = fourDigits(p + layout.digits[2]);
    // Without branches on the signs (they change from number to number): v ^ 0 - 0 is v,
    // v ^ -1 - -1 is -v.
    const auto sign = [](unsigned negative) { return -static_cast<std::int64_t>(negative); };
    value[0] = static_cast<double>((vx ^ sign(x)) - sign(x));
    value[1] = static_cast<double>((vy ^ sign(y)) - sign(y));
    value[2] = static_cast<double>((vz ^ sign(z)) - sign(z));
    return true;
}
#endif

// ".000" to ".999", four characters each.
struct FractionTable {
    char text[1000][4];
};
constexpr FractionTable makeFractions() {
    FractionTable table{};
    for (int i = 0; i < 1000; ++i) {
        table.text[i][0] = '.';
        table.text[i][1] = static_cast<char>('0' + i / 100);
        table.text[i][2] = static_cast<char>('0' + i / 10 % 10);
        table.text[i][3] = static_cast<char>('0' + i % 10);
    }
    return table;
}
constexpr FractionTable kFractions = makeFractions();

// "0.000" to "9.999" (n at n) and "-0.000" to "-9.999" (at 10000 + n) in the low five or six
// bytes of a word each, the width in its top byte (160 KB): a short number is written from one
// load rather than a division by 1000, a table read and shifts.
constexpr unsigned kNegativeShort = 10000;
struct ShortNumberTable {
    std::uint64_t word[2 * kNegativeShort];
};
constexpr ShortNumberTable makeShortNumbers() {
    ShortNumberTable table{};
    for (unsigned n = 0; n < kNegativeShort; ++n) {
        std::uint64_t word = '0' + n / 1000;
        for (unsigned i = 0; i < 4; ++i) {
            word |= std::uint64_t{static_cast<unsigned char>(kFractions.text[n % 1000][i])}
                    << (8 + 8 * i);
        }
        table.word[n] = word | std::uint64_t{5} << 56;
        table.word[kNegativeShort + n] = (word << 8 | '-') | std::uint64_t{6} << 56;
    }
    return table;
}
constexpr ShortNumberTable kShortNumbers = makeShortNumbers();

// Whole thousandths as the document writes a number ("-0.000" for a negative value that
// rounds to zero, as %.3f does); returns the end.
char* writeAnyThousandths(char* out, double thousandths) {
    const bool negative = std::signbit(thousandths);
    double magnitude = std::fabs(thousandths);
    if (!(magnitude < 1e15)) magnitude = 0.0;  // never from finite locations of a real body
    const std::uint64_t n = static_cast<std::uint64_t>(magnitude + 0.5);
    if (negative) *out++ = '-';
    std::uint64_t whole = n / 1000;
    const unsigned fraction = static_cast<unsigned>(n - whole * 1000);
    // Back to front, straight into place.
    int wholeDigits = 1;
    for (std::uint64_t rest = whole; rest >= 10; rest /= 10) ++wholeDigits;
    char* digit = out + wholeDigits;
    do {
        *--digit = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    out += wholeDigits;
    std::memcpy(out, kFractions.text[fraction], 4);
    return out + 4;
}

// The characters of a short number's word (the width byte is written over next).
inline unsigned shortWidth(std::uint64_t word) { return static_cast<unsigned>(word >> 56); }

// A number with one digit before the point (the usual case) as the document writes it: sign,
// digit and ".ddd" in the low bytes of word, width characters; false for any other number.
inline bool shortNumber(double thousandths, std::uint64_t& word, unsigned& width) {
    const double magnitude = std::fabs(thousandths);
    if (!(magnitude < 9999.5)) return false;
    const auto n = static_cast<unsigned>(static_cast<int>(magnitude + 0.5));
    word = kShortNumbers.word[n + (std::signbit(thousandths) ? kNegativeShort : 0)];
    width = shortWidth(word);
    return true;
}

// Where each of a body's smoothed numbers is in kShortNumbers, from the first `count` (even) on
// to pairs: true when every one of them is short (otherwise the places are not all meaningful).
// Two numbers at a time where SSE2 is, the same rounding either way (half up on the magnitude,
// the sign kept, "-0.000" for a negative number that rounds to zero).
inline bool shortPlaces(const double* smoothed, std::uint32_t* places, int count) {
#if defined(__SSE2__)
    const __m128d signBit = _mm_set1_pd(-0.0), longest = _mm_set1_pd(9999.5);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i negative = _mm_set1_epi32(static_cast<int>(kNegativeShort));
    __m128d all = _mm_cmpeq_pd(half, half);
    for (int i = 0; i < count; i += 2) {
        const __m128d value = _mm_loadu_pd(smoothed + i);
        const __m128d magnitude = _mm_andnot_pd(signBit, value);
        all = _mm_and_pd(all, _mm_cmplt_pd(magnitude, longest));
        const __m128i n = _mm_cvttpd_epi32(_mm_add_pd(magnitude, half));
        // Each number's sign bit across its high half, the two side by side.
        const __m128i signs =
            _mm_shuffle_epi32(_mm_srai_epi32(_mm_castpd_si128(value), 31), _MM_SHUFFLE(3, 3, 3, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(places + i),
                         _mm_add_epi32(n, _mm_and_si128(signs, negative)));
    }
    return _mm_movemask_pd(all) == 3;
#else
    bool all = true;
    for (int i = 0; i < count; ++i) {
        const double magnitude = std::fabs(smoothed[i]);
        if (!(magnitude < 9999.5)) {
            all = false;
            places[i] = 0;
            continue;
        }
        places[i] = static_cast<std::uint32_t>(static_cast<int>(magnitude + 0.5)) +
                    (std::signbit(smoothed[i]) ? kNegativeShort : 0);
    }
    return all;
#endif
}

#if defined(QUORVEL_SMOOTHING_AVX)
// The same, four numbers at a time (count a multiple of 4), where the processor has AVX.
__attribute__((target("avx"))) bool shortPlacesAvx(const double* smoothed, std::uint32_t* places,
                                                   int count) {
    const __m256d signBit = _mm256_set1_pd(-0.0), longest = _mm256_set1_pd(9999.5);
    const __m256d half = _mm256_set1_pd(0.5);
    // The four numbers' signs (bit i: number i) as what each adds to its place.
    alignas(16) static constexpr std::uint32_t kSigns[16][4] = {
        {0, 0, 0, 0},
        {kNegativeShort, 0, 0, 0},
        {0, kNegativeShort, 0, 0},
        {kNegativeShort, kNegativeShort, 0, 0},
        {0, 0, kNegativeShort, 0},
        {kNegativeShort, 0, kNegativeShort, 0},
        {0, kNegativeShort, kNegativeShort, 0},
        {kNegativeShort, kNegativeShort, kNegativeShort, 0},
        {0, 0, 0, kNegativeShort},
        {kNegativeShort, 0, 0, kNegativeShort},
        {0, kNegativeShort, 0, kNegativeShort},
        {kNegativeShort, kNegativeShort, 0, kNegativeShort},
        {0, 0, kNegativeShort, kNegativeShort},
        {kNegativeShort, 0, kNegativeShort, kNegativeShort},
        {0, kNegativeShort, kNegativeShort, kNegativeShort},
        {kNegativeShort, kNegativeShort, kNegativeShort, kNegativeShort}};
    __m256d all = _mm256_cmp_pd(half, half, _CMP_EQ_OQ);
    for (int i = 0; i < count; i += 4) {
        const __m256d value = _mm256_loadu_pd(smoothed + i);
        const __m256d magnitude = _mm256_andnot_pd(signBit, value);
        all = _mm256_and_pd(all, _mm256_cmp_pd(magnitude, longest, _CMP_LT_OS));
        const __m128i n = _mm256_cvttpd_epi32(_mm256_add_pd(magnitude, half));
        const __m128i signs =
            _mm_load_si128(reinterpret_cast<const __m128i*>(kSigns[_mm256_movemask_pd(value)]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(places + i), _mm_add_epi32(n, signs));
    }
    return _mm256_movemask_pd(all) == 15;
}
#endif

// Any number; out has room for 8 characters more than the number takes (they are written over
// next). Returns the end.
inline char* writeThousandths(char* out, double thousandths) {
    std::uint64_t word;
    unsigned width;
    if (!shortNumber(thousandths, word, width)) return writeAnyThousandths(out, thousandths);
    std::memcpy(out, &word, 8);
    return out + width;
}

// kY and kZ in the low bytes of a word.
constexpr std::uint64_t word(std::string_view text) {
    std::uint64_t word = 0;
    for (std::size_t i = text.size(); i-- > 0;)
        word = word << 8 | static_cast<unsigned char>(text[i]);
    return word;
}
constexpr std::uint64_t kYWord = word(kY), kZWord = word(kZ);
static_assert(kY.size() == kZ.size(), "the keys between a location's numbers are as long");

SmoothingSettings inMillimetres(SmoothingSettings settings) {
    // The filters run on thousandths of a metre: speeds are 1000 times larger, radii too.
    settings.oneEuro.beta /= 1000.0;
    settings.holt.jitterRadius *= 1000.0;
    settings.holt.maxDeviationRadius *= 1000.0;
    return settings;
}

}  // namespace

DocumentSmoother::DocumentSmoother(const SmoothingSettings& settings)
    : settings_(inMillimetres(settings)) {
    bodies_.reserve(6);
    texts_.reserve(6);
#if defined(QUORVEL_SMOOTHING_AVX)
    __builtin_cpu_init();  // in case this runs before main
    avx_ = __builtin_cpu_supports("avx");
#endif
}

void DocumentSmoother::reset() {
    bodies_.clear();
    lastFrame_ = -1;
}

DocumentSmoother::BodyState& DocumentSmoother::body(std::int64_t id) {
    for (BodyState& state : bodies_) {
        if (state.id == id) return state;
    }
    bodies_.emplace_back();
    bodies_.back().id = id;
    return bodies_.back();
}

// One step of the One Euro filter for each of the body's 75 numbers, as in OneEuroFilter, with
// the step set up once: every number that has started was last filtered at state.lastTime.
// Numbers that have not started pass and start. The choice between the two is made on the
// numbers' bits, so that the loop has no branch and runs on two numbers at once.
void DocumentSmoother::oneEuro(BodyState& state, double time, const double* in, double* out) {
    const double te = time - state.lastTime;
    if (te > 0.0 && te != step_.te) step_ = oneEuroStep(te, settings_.oneEuro);
    const double rate = te > 0.0 ? step_.rate : 0.0;
    const double derivativeWeight = step_.derivativeWeight;
    const double twoPiTe = step_.twoPiTe;
    const double minCutoff = settings_.oneEuro.minCutoff;
    const double beta = settings_.oneEuro.beta;
    double* __restrict values = state.value;
    double* __restrict derivatives = state.derivative;
    const std::int64_t* __restrict started = state.started;
    const double* __restrict raw = in;
    double* __restrict smoothed = out;
    for (int i = 0; i < 75; ++i) {
        const double x = raw[i];
        const double previous = values[i];
        const double derivative = (x - previous) * rate;
        const double smoothedDerivative =
            derivativeWeight * derivative + (1.0 - derivativeWeight) * derivatives[i];
        const double speed = std::fabs(smoothedDerivative);
        const double r = twoPiTe * (minCutoff + beta * speed);
        const double weight = r / (r + 1.0);
        const double value = weight * x + (1.0 - weight) * previous;
        // started: the filtered value and speed; not yet: the sample itself and a speed of 0.
        const std::int64_t mask = started[i];
        const double result = std::bit_cast<double>((std::bit_cast<std::int64_t>(value) & mask) |
                                                    (std::bit_cast<std::int64_t>(x) & ~mask));
        smoothed[i] = result;
        values[i] = result;
        derivatives[i] =
            std::bit_cast<double>(std::bit_cast<std::int64_t>(smoothedDerivative) & mask);
    }
}

#if defined(__SSE2__)
// One step of the double-exponential filter for each of the body's 25 joints, as in HoltFilter,
// two or four joints at a time: every case is worked out and the one that applies chosen on the
// bits, with the same operations in the same order, so that each result is HoltFilter's to the bit.
// in and out: 84 numbers (joint k's x, y, z at 3k; 9 more of padding); jointState: 28 (2
// tracked, 1 inferred, 0 not tracked or no location; the 26th to 28th 0).
#if defined(QUORVEL_SMOOTHING_AVX) && !defined(__clang__)
// The 32-byte values only ever pass between functions inlined into one compiled for AVX, so
// how they would be passed to a function without it never matters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
namespace {
// Two joints at a time in SSE2's 16-byte registers, or four in AVX's 32-byte ones: the same
// operations on each joint's numbers either way. Joint k's axis a is at in[3k + a].
struct Sse2Doubles {
    using Type = __m128d;
    static constexpr int width = 2, joints = 26;
    static Type set1(double x) { return _mm_set1_pd(x); }
    static Type load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, Type x) { _mm_storeu_pd(p, x); }
    static Type gather(const double* p) { return _mm_loadh_pd(_mm_load_sd(p), p + 3); }
    static void scatter(double* p, Type x) {
        _mm_storel_pd(p, x);
        _mm_storeh_pd(p + 3, x);
    }
    static Type add(Type a, Type b) { return _mm_add_pd(a, b); }
    static Type sub(Type a, Type b) { return _mm_sub_pd(a, b); }
    static Type mul(Type a, Type b) { return _mm_mul_pd(a, b); }
    static Type div(Type a, Type b) { return _mm_div_pd(a, b); }
    static Type sqrt(Type a) { return _mm_sqrt_pd(a); }
    static Type min(Type a, Type b) { return _mm_min_pd(a, b); }
    static Type andv(Type a, Type b) { return _mm_and_pd(a, b); }
    static Type andnot(Type a, Type b) { return _mm_andnot_pd(a, b); }
    static Type orv(Type a, Type b) { return _mm_or_pd(a, b); }
    static Type cmpeq(Type a, Type b) { return _mm_cmpeq_pd(a, b); }
    static Type cmple(Type a, Type b) { return _mm_cmple_pd(a, b); }
    static Type cmpgt(Type a, Type b) { return _mm_cmpgt_pd(a, b); }
    static bool any(Type a) { return _mm_movemask_pd(a) != 0; }
    static Type choose(Type mask, Type yes, Type no) {
        return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
    }
};

#if defined(QUORVEL_SMOOTHING_AVX)
#define QUORVEL_AVX_INLINE __attribute__((target("avx"))) static inline
struct AvxDoubles {
    using Type = __m256d;
    static constexpr int width = 4, joints = 28;
    QUORVEL_AVX_INLINE Type set1(double x) { return _mm256_set1_pd(x); }
    QUORVEL_AVX_INLINE Type load(const double* p) { return _mm256_loadu_pd(p); }
    QUORVEL_AVX_INLINE void store(double* p, Type x) { _mm256_storeu_pd(p, x); }
    QUORVEL_AVX_INLINE Type gather(const double* p) {
        const __m128d low = _mm_loadh_pd(_mm_load_sd(p), p + 3);
        const __m128d high = _mm_loadh_pd(_mm_load_sd(p + 6), p + 9);
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
    }
    QUORVEL_AVX_INLINE void scatter(double* p, Type x) {
        const __m128d low = _mm256_castpd256_pd128(x), high = _mm256_extractf128_pd(x, 1);
        _mm_storel_pd(p, low);
        _mm_storeh_pd(p + 3, low);
        _mm_storel_pd(p + 6, high);
        _mm_storeh_pd(p + 9, high);
    }
    QUORVEL_AVX_INLINE Type add(Type a, Type b) { return _mm256_add_pd(a, b); }
    QUORVEL_AVX_INLINE Type sub(Type a, Type b) { return _mm256_sub_pd(a, b); }
    QUORVEL_AVX_INLINE Type mul(Type a, Type b) { return _mm256_mul_pd(a, b); }
    QUORVEL_AVX_INLINE Type div(Type a, Type b) { return _mm256_div_pd(a, b); }
    QUORVEL_AVX_INLINE Type sqrt(Type a) { return _mm256_sqrt_pd(a); }
    QUORVEL_AVX_INLINE Type min(Type a, Type b) { return _mm256_min_pd(a, b); }
    QUORVEL_AVX_INLINE Type andv(Type a, Type b) { return _mm256_and_pd(a, b); }
    QUORVEL_AVX_INLINE Type andnot(Type a, Type b) { return _mm256_andnot_pd(a, b); }
    QUORVEL_AVX_INLINE Type orv(Type a, Type b) { return _mm256_or_pd(a, b); }
    QUORVEL_AVX_INLINE Type cmpeq(Type a, Type b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    QUORVEL_AVX_INLINE Type cmple(Type a, Type b) { return _mm256_cmp_pd(a, b, _CMP_LE_OS); }
    QUORVEL_AVX_INLINE Type cmpgt(Type a, Type b) { return _mm256_cmp_pd(a, b, _CMP_GT_OS); }
    QUORVEL_AVX_INLINE bool any(Type a) { return _mm256_movemask_pd(a) != 0; }
    QUORVEL_AVX_INLINE Type choose(Type mask, Type yes, Type no) {
        return _mm256_or_pd(_mm256_and_pd(mask, yes), _mm256_andnot_pd(mask, no));
    }
};
#undef QUORVEL_AVX_INLINE
#endif

// steady: every joint followed and past its first two frames (the usual case), so that neither
// the first frames' cases nor a reset need working out.
template <class V, bool steady>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void
holtJoints(HoltJoints& h, const HoltParameters& p, const double* in, const double* jointState,
           double* out) {
    using D = typename V::Type;
    const D half = V::set1(0.5), zero = V::set1(0.0);
    const D one = V::set1(1.0), two = V::set1(2.0);
    const D smoothing = V::set1(p.smoothing), keep = V::set1(1.0 - p.smoothing);
    const D correction = V::set1(p.correction);
    const D keepTrend = V::set1(1.0 - p.correction);
    const D prediction = V::set1(p.prediction);
    const D jitterTracked = V::set1(p.jitterRadius);
    const D jitterInferred = V::set1(p.jitterRadius * 0.5);
    const D deviationTracked = V::set1(p.maxDeviationRadius);
    const D deviationInferred = V::set1(p.maxDeviationRadius * 0.5);
    for (int k = 0; k < V::joints; k += V::width) {
        const D tracking = V::load(jointState + k);
        const D inferred = V::cmpeq(tracking, one);
        const D followed = V::orv(inferred, V::cmpeq(tracking, two));
        const D jitterRadius = V::choose(inferred, jitterInferred, jitterTracked);
        const D deviationRadius = V::choose(inferred, deviationInferred, deviationTracked);
        const D frames = V::load(h.frames + k);
        const D first = V::cmpeq(frames, zero);
        const D second = V::cmpeq(frames, one);
        static_cast<void>(followed);
        static_cast<void>(second);
        D raw[3], filtered[3], trend[3], move = zero;
        for (int a = 0; a < 3; ++a) {
            raw[a] = V::gather(in + 3 * k + a);
            const D d = V::sub(raw[a], V::load(h.filtered[a] + k));
            move = a == 0 ? V::mul(d, d) : V::add(move, V::mul(d, d));
        }
        move = V::sqrt(move);
        const D jitter = V::andv(V::cmple(move, jitterRadius), V::cmpgt(jitterRadius, zero));
        // Outside the jitter radius the blend below takes all of raw and none of the last
        // output: raw * 1 + filtered * 0 is raw to the bit, as raw is never -0 (numbers are
        // read as whole thousandths) and the last output is finite.
        const D jitterShare = V::div(move, jitterRadius);
        const D share = V::choose(jitter, jitterShare, one);
        const D rest = V::andv(jitter, V::sub(one, jitterShare));
        for (int a = 0; a < 3; ++a) {
            const D previousFiltered = V::load(h.filtered[a] + k);
            const D previousTrend = V::load(h.trend[a] + k);
            const D input = V::add(V::mul(raw[a], share), V::mul(previousFiltered, rest));
            const D later = V::add(V::mul(input, keep),
                                   V::mul(V::add(previousFiltered, previousTrend), smoothing));
            if constexpr (steady) {
                filtered[a] = later;
            } else {
                const D previousRaw = V::load(h.raw[a] + k);
                const D secondFiltered = V::mul(V::add(raw[a], previousRaw), half);
                filtered[a] = V::choose(first, raw[a], V::choose(second, secondFiltered, later));
            }
            trend[a] = V::add(V::mul(V::sub(filtered[a], previousFiltered), correction),
                              V::mul(previousTrend, keepTrend));
            if constexpr (!steady) trend[a] = V::andnot(first, trend[a]);
        }
        D predicted[3], deviation = zero;
        for (int a = 0; a < 3; ++a) {
            predicted[a] = V::add(filtered[a], V::mul(trend[a], prediction));
            const D d = V::sub(predicted[a], raw[a]);
            deviation = a == 0 ? V::mul(d, d) : V::add(deviation, V::mul(d, d));
        }
        deviation = V::sqrt(deviation);
        const D far = V::cmpgt(deviation, deviationRadius);
        // Pulled back only where too far (seldom: the division is left out otherwise).
        D result[3] = {predicted[0], predicted[1], predicted[2]};
        if (V::any(far)) {
            const D pull = V::div(deviationRadius, deviation);
            const D stay = V::sub(one, pull);
            for (int a = 0; a < 3; ++a) {
                const D pulled = V::add(V::mul(predicted[a], pull), V::mul(raw[a], stay));
                result[a] = V::choose(far, pulled, predicted[a]);
            }
        }
        for (int a = 0; a < 3; ++a) {
            // Not followed: the raw location, and the joint starts again.
            if constexpr (!steady) result[a] = V::choose(followed, result[a], raw[a]);
            V::scatter(out + 3 * k + a, result[a]);
            // The last raw location is read only in a joint's second frame, and the document
            // of its first frame is never steady.
            if constexpr (!steady) V::store(h.raw[a] + k, raw[a]);
            V::store(h.filtered[a] + k, filtered[a]);
            V::store(h.trend[a] + k, trend[a]);
        }
        if constexpr (!steady) {
            const D next = V::min(V::add(frames, one), two);
            V::store(h.frames + k, V::andv(followed, next));
        }
    }
}

template <bool steady>
void holtJointsSse2(HoltJoints& h, const HoltParameters& p, const double* in,
                    const double* jointState, double* out) {
    holtJoints<Sse2Doubles, steady>(h, p, in, jointState, out);
}

#if defined(QUORVEL_SMOOTHING_AVX)
// The same operations in AVX's encoding where the processor has it (asked once, at run time):
// the same results to the bit, in fewer instructions (no copies to keep an operand).
template <bool steady>
__attribute__((target("avx"), flatten)) void holtJointsAvx(HoltJoints& h, const HoltParameters& p,
                                                           const double* in,
                                                           const double* jointState, double* out) {
    holtJoints<AvxDoubles, steady>(h, p, in, jointState, out);
}
#endif
#if defined(QUORVEL_SMOOTHING_AVX) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}  // namespace

void DocumentSmoother::holt(BodyState& state, const double* in, const double* jointState,
                            bool allFollowed, double* out) const {
    HoltJoints& h = state.holt;
    // Every joint's frames are 2 once all have been followed in the last two documents.
    const bool steady = allFollowed && h.followed >= 2;
#if defined(QUORVEL_SMOOTHING_AVX)
    if (avx_) {
        if (steady) {
            holtJointsAvx<true>(h, settings_.holt, in, jointState, out);
        } else {
            holtJointsAvx<false>(h, settings_.holt, in, jointState, out);
        }
        h.followed = allFollowed ? std::min(h.followed + 1, 2) : 0;
        return;
    }
#endif
    if (steady) {
        holtJointsSse2<true>(h, settings_.holt, in, jointState, out);
    } else {
        holtJointsSse2<false>(h, settings_.holt, in, jointState, out);
    }
    h.followed = allFollowed ? std::min(h.followed + 1, 2) : 0;
}
#endif

bool DocumentSmoother::smooth(std::string_view document, std::string_view& result) {
    result = document;
    if (settings_.kind == SmoothingSettings::Kind::none) return true;
    if (!walk(document)) return false;
    // Room for every location number to grow to its longest.
    const std::size_t room = document.size() + texts_.size() * 75 * kLongestNumber + 64;
    if (buffer_.size() < room) buffer_.resize(room);
    const char* end =
        write(document.data(), document.data() + document.size(), 0, 0, buffer_.data());
    result = std::string_view(buffer_.data(), static_cast<std::size_t>(end - buffer_.data()));
    return true;
}

bool DocumentSmoother::smoothInPlace(std::string& document) {
    if (settings_.kind == SmoothingSettings::Kind::none) return true;
    if (!walk(document)) return false;
    char* const text = document.data();
    for (std::size_t b = 0; b < texts_.size(); ++b) {
        const BodyText& body = texts_[b];
        for (int k = 0; k < 25; ++k) {
            if (body.isNull[k]) continue;
            const double* smoothed = body.smoothed + 3 * k;
            const auto span = static_cast<unsigned>(body.numbersEnd[k] - body.numbersAt[k]);
            std::uint64_t x, y, z;
            unsigned xWidth, yWidth, zWidth;
            bool fits;
            if (body.allShort) {
                x = kShortNumbers.word[body.places[3 * k]];
                y = kShortNumbers.word[body.places[3 * k + 1]];
                z = kShortNumbers.word[body.places[3 * k + 2]];
                xWidth = shortWidth(x);
                yWidth = shortWidth(y);
                zWidth = shortWidth(z);
                fits = xWidth + yWidth + zWidth + kY.size() + kZ.size() == span;
            } else {
                fits = shortNumber(smoothed[0], x, xWidth) && shortNumber(smoothed[1], y, yWidth) &&
                       shortNumber(smoothed[2], z, zWidth) &&
                       xWidth + yWidth + zWidth + kY.size() + kZ.size() == span;
            }
            if (!fits) {
                // Longer or shorter: the text from here on is written again, and put in.
                const std::size_t room = document.size() + texts_.size() * 75 * kLongestNumber + 64;
                if (buffer_.size() < room) buffer_.resize(room);
                const std::size_t from = static_cast<std::size_t>(body.numbersAt[k] - text);
                const char* end =
                    write(body.numbersAt[k], text + document.size(), b, k, buffer_.data());
                document.replace(from, std::string::npos, buffer_.data(),
                                 static_cast<std::size_t>(end - buffer_.data()));
                return true;
            }
            // Word stores, each running over into what the next one writes; the last one's
            // three extra characters are put back.
            char* at = text + (body.numbersAt[k] - text);
            std::uint64_t after;
            std::memcpy(&after, at + span, 8);
            std::memcpy(at, &x, 8);
            at += xWidth;
            std::memcpy(at, &kYWord, 8);
            at += kY.size();
            std::memcpy(at, &y, 8);
            at += yWidth;
            std::memcpy(at, &kZWord, 8);
            at += kZ.size();
            std::memcpy(at, &z, 8);
            std::memcpy(at + zWidth, &after, 8);
        }
    }
    return true;
}

bool DocumentSmoother::smooth(std::string_view document, std::string& out) {
    std::string_view result;
    const bool smoothed = smooth(document, result);
    out.assign(result);
    return smoothed;
}

// Reads the document, runs the filters and notes where each body's numbers go (texts_); false
// when the text is not in the layout. The filters advance for each body as it is read.
bool DocumentSmoother::walk(std::string_view document) {
    const char* p = document.data();
    const char* const end = p + document.size();

    // Header: the frame number, then the bodies.
    // The frame key starts the header's third line.
    const char* frameKey = end - p > 2 ? find(p + 2, std::min(end, p + 256), '\n') : nullptr;
    if (frameKey == nullptr || !at(frameKey, end, kFrameKey)) return false;
    std::int64_t frame = 0;
    p = readInteger(frameKey + kFrameKey.size(), end, frame);
    if (p == nullptr || !at(p, end, kBodiesOpen)) return false;
    p += kBodiesOpen.size();
    // A frame number that does not advance: a new run. One that skips: the frames between had
    // no body (the library numbers every frame it processes and delivers those with bodies),
    // so every body left and starts afresh.
    if (frame <= lastFrame_ || frame > lastFrame_ + 1) bodies_.clear();
    lastFrame_ = frame;
    const double time = static_cast<double>(frame) / kDocumentFramesPerSecond;
    for (BodyState& state : bodies_) state.seen = false;
    const bool oneEuro = settings_.kind == SmoothingSettings::Kind::oneEuro;

    std::size_t index = 0;
    for (;; ++index) {
        if (index > 0) {
            if (p < end && *p == ',') {
                ++p;
            } else {
                break;
            }
        }
        std::int64_t id = 0;
        if (!at(p, end, kBodyOpen) || (p = readInteger(p + kBodyOpen.size(), end, id)) == nullptr) {
            return false;
        }
        BodyState& state = body(id);
        state.seen = true;
        if (!at(p, end, kJointsOpen)) return false;
        p += kJointsOpen.size();
        if (texts_.size() <= index) texts_.emplace_back();
        BodyText& text = texts_[index];
        // The body's 25 locations: where their numbers are, and their values.
        double jointState[28];
        double raw[84];
        bool anyNull = false;
        bool allFollowed = true;  // tracked or inferred, with a location
        for (int k = 0; k < 25; ++k) {
            // Positions follow from the fixed parts' lengths; one character of each fixed part is
            // checked, the numbers themselves are checked as they are read.
            if (k > 0) {
                if (p >= end || *p != ',') return false;
                ++p;
            }
            p += kJointName.size() + kJointNameLength[k] + kJointState.size();
            if (end - p < 64 || p[-1] != '"' ||
                p[-static_cast<std::ptrdiff_t>(kJointState.size())] != '"') {
                return false;
            }
            // Tracked, Inferred, Not Tracked, Unknown.
            const char stateLetter = *p;
            jointState[k] = stateLetter == 'T' ? 2.0 : stateLetter == 'I' ? 1.0 : 0.0;
            allFollowed &= stateLetter == 'T' || stateLetter == 'I';
            p += stateLetter == 'T' ? 7 : stateLetter == 'I' ? 8 : stateLetter == 'N' ? 11 : 7;
            if (*p != '"') return false;
            p += kJointLocation.size();
            if (p[-1] != ':') return false;
            text.numbersAt[k] = p;
#if defined(__SSE2__)
            // The usual case. Where the rotation ends is found from here (the first "}" past
            // the location), so that the next joint's place does not wait on the location's
            // numbers being read and checked.
            if (end - p >= 96) {
                const std::uint64_t braces = rotationBraces(p);
                const auto rotationClose = 32 + static_cast<unsigned>(std::countr_zero(braces));
                unsigned close;
                if (braces != 0 && readUsualLocation(p, close, raw + 3 * k) &&
                    rotationClose > close + kJointRotation.size() &&
                    p[close + kJointRotation.size()] == ':' &&
                    matches(p + rotationClose, kJointCloseWords, end)) {
                    text.numbersEnd[k] = p + close;
                    text.isNull[k] = false;
                    p += rotationClose + kJointClose.size();
                    continue;
                }
            }
#endif
            bool nullX, nullY, nullZ;
            if ((p = readThousandths(p, end, raw[3 * k], nullX)) == nullptr || p >= end ||
                *p != ',' ||
                (p = readThousandths(p + kY.size(), end, raw[3 * k + 1], nullY)) == nullptr ||
                p >= end || *p != ',' ||
                (p = readThousandths(p + kZ.size(), end, raw[3 * k + 2], nullZ)) == nullptr ||
                p >= end || *p != '}') {
                return false;
            }
            text.numbersEnd[k] = p;
            text.isNull[k] = nullX || nullY || nullZ;
            anyNull |= text.isNull[k];
            // The rotation, passed over: its numbers hold no "}".
            p += 1 + kJointRotation.size();
            if (p >= end || p[-1] != ':' || (p = findClose(p, end)) == nullptr) return false;
            if (!at(p, end, kJointClose)) return false;
            p += kJointClose.size();
        }

        double* smoothed = text.smoothed;
        if (oneEuro) {
            if (anyNull) {
                for (int k = 0; k < 25; ++k) {
                    if (text.isNull[k]) raw[3 * k] = raw[3 * k + 1] = raw[3 * k + 2] = 0.0;
                }
            }
            this->oneEuro(state, time, raw, smoothed);
            if (anyNull || !state.allStarted) {
                for (int k = 0; k < 25; ++k) {
                    // A gap in the data: start again after it.
                    const std::int64_t started = text.isNull[k] ? 0 : -1;
                    state.started[3 * k] = state.started[3 * k + 1] = state.started[3 * k + 2] =
                        started;
                }
                state.allStarted = !anyNull;
            }
        } else {
#if defined(__SSE2__)
            // A joint without a location starts again, as one not tracked; the padding too.
            jointState[25] = jointState[26] = jointState[27] = 0.0;
            std::fill(raw + 75, raw + 84, 0.0);
            allFollowed &= !anyNull;
            if (anyNull) {
                for (int k = 0; k < 25; ++k) {
                    if (text.isNull[k]) {
                        jointState[k] = 0.0;
                        raw[3 * k] = raw[3 * k + 1] = raw[3 * k + 2] = 0.0;
                    }
                }
            }
            holt(state, raw, jointState, allFollowed, smoothed);
#else
            for (int k = 0; k < 25; ++k) {
                if (text.isNull[k]) {
                    state.holt[k].reset();
                    continue;
                }
                const Vec3 result =
                    state.holt[k].filter({raw[3 * k], raw[3 * k + 1], raw[3 * k + 2]},
                                         static_cast<int>(jointState[k]), settings_.holt);
                smoothed[3 * k] = result.x;
                smoothed[3 * k + 1] = result.y;
                smoothed[3 * k + 2] = result.z;
            }
#endif
        }
        smoothed[75] = 0.0;
#if defined(QUORVEL_SMOOTHING_AVX)
        text.allShort = avx_ ? shortPlacesAvx(smoothed, text.places, 76)
                             : shortPlaces(smoothed, text.places, 76);
#else
        text.allShort = shortPlaces(smoothed, text.places, 76);
#endif
        // The joints' and the hands' closing braces, then the body's own "\n}".
        const char* hands = find(p, end, '{');
        if (hands == nullptr || (p = find(hands, end, '}')) == nullptr || !at(p + 1, end, "\n}")) {
            return false;
        }
        p += 3;
    }
    if (!at(p, end, kTrailer) || p + kTrailer.size() != end) return false;
    texts_.resize(index);

    for (BodyState& state : bodies_) {
        if (state.seen) state.lastTime = time;
    }
    // Bodies that left start afresh when they come back.
    std::erase_if(bodies_, [](const BodyState& state) { return !state.seen; });
    return true;
}

// The text from `from` to end again with the smoothed numbers in their places, those of body b's
// joint k on (from is at or before that joint's numbers); returns the end.
char* DocumentSmoother::write(const char* from, const char* end, std::size_t b, int k,
                              char* out) const {
    const char* copied = from;  // text before this is in out already
    for (; b < texts_.size(); ++b, k = 0) {
        const BodyText& text = texts_[b];
        for (; k < 25; ++k) {
            if (text.isNull[k]) continue;
            const std::size_t gap = static_cast<std::size_t>(text.numbersAt[k] - copied);
            std::memcpy(out, copied, gap);
            out += gap;
            if (text.allShort) {
                // Each word runs over into what the next write puts there.
                for (int a = 0; a < 3; ++a) {
                    if (a > 0) {
                        std::memcpy(out, a == 1 ? &kYWord : &kZWord, 8);
                        out += kY.size();
                    }
                    const std::uint64_t word = kShortNumbers.word[text.places[3 * k + a]];
                    std::memcpy(out, &word, 8);
                    out += shortWidth(word);
                }
            } else {
                out = writeThousandths(out, text.smoothed[3 * k]);
                std::memcpy(out, &kYWord, 8);
                out = writeThousandths(out + kY.size(), text.smoothed[3 * k + 1]);
                std::memcpy(out, &kZWord, 8);
                out = writeThousandths(out + kZ.size(), text.smoothed[3 * k + 2]);
            }
            copied = text.numbersEnd[k];
        }
    }
    const std::size_t rest = static_cast<std::size_t>(end - copied);
    std::memcpy(out, copied, rest);
    return out + rest;
}

}  // namespace quorvel::host
