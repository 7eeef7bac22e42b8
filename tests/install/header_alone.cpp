// The public header needs nothing before it, and declares exactly what the library exports.
#include <quorvel/quorvel.h>

#include <type_traits>

// is_same accepts no conversions, so any change to a parameter or the result stops the
// compilation. decltype does not evaluate its operand, so these checks call nothing.
static_assert(std::is_same<decltype(&openSensor), QuorvelLong (*)(char, char, char)>::value,
              "openSensor(char, char, char) returning the platform's 32-bit long");
static_assert(std::is_same<decltype(&beginBodyTracking), QuorvelLong (*)(BodyFrameCallback)>::value,
              "beginBodyTracking(BodyFrameCallback)");
static_assert(std::is_same<BodyFrameCallback, void (*)(char*)>::value,
              "the callback takes modifiable characters and returns nothing");
static_assert(std::is_same<decltype(&endBodyTracking), void (*)()>::value, "endBodyTracking()");
static_assert(std::is_same<decltype(&closeSensor), QuorvelLong (*)()>::value, "closeSensor()");
// A plain long has 8 bytes on 64-bit Linux and macOS and would fail here.
static_assert(sizeof(QuorvelLong) == 4, "results are 32-bit HRESULTs");
