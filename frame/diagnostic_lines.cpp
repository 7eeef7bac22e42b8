#include "diagnostic_lines.h"

#include <cinttypes>
#include <cstdio>

namespace {

// Room for the longest line: the T-pose line with a 20-character id and four numbers of up to
// 47 characters each ("%f" of the largest float).
constexpr int kLineCapacity = 512;

}  // namespace

void writeBasisLine(WriteLine writeLine, float basisX, float basisZ) noexcept {
    char line[kLineCapacity];
    std::snprintf(line, sizeof line, "Root bone XZ basis set (meters) - X: %f, Z: %f\n",
                  static_cast<double>(basisX), static_cast<double>(basisZ));
    writeLine(line);
}

void writeTPoseLine(WriteLine writeLine, std::uint64_t id, float shoulderLeft, float shoulderRight,
                    float handTipLeft, float handTipRight) noexcept {
    char line[kLineCapacity];
    std::snprintf(line, sizeof line,
                  "ID: %" PRId64
                  " passed TPose test-"
                  "\tshoulderLeft: %f, shoulderRight: %f, handTipLeft: %f, handTipRight: %f\n",
                  static_cast<std::int64_t>(id), static_cast<double>(shoulderLeft),
                  static_cast<double>(shoulderRight), static_cast<double>(handTipLeft),
                  static_cast<double>(handTipRight));
    writeLine(line);
}
