// The diagnostic lines frame processing writes, formatted here and handed to the caller's
// WriteLine: nothing in frame/ writes to a stream itself.
#pragma once

#include <cstdint>

#include "frame_processing.h"

void writeBasisLine(WriteLine writeLine, float basisX, float basisZ) noexcept;

void writeTPoseLine(WriteLine writeLine, std::uint64_t id, float shoulderLeft, float shoulderRight,
                    float handTipLeft, float handTipRight) noexcept;
