// Writes recordings: the one writer of the recording format (JSON Lines, one body frame per
// line), used by everything that makes recordings, so that what is written is always what the
// loader reads back, value for value.
#pragma once

#include "recording.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::sim {

// Appends one frame line with its line feed: "t" (only when `withTime`), "floorClipPlane",
// "bodies" (the frame's bodyCount slots, from `bodies`) and "fail" when a call fails. Numbers
// are written with nine significant digits (enough for any float to read back exactly),
// -0 as -0.0, and NaN and the infinities as the strings "NaN", "Infinity" and "-Infinity".
// A body that is not tracked is written without joints and orientations.
void appendFrameLine(std::string& out, const FrameRecord& frame, const BodyRecord* bodies,
                     bool withTime);

// The time of frame `index` at the recording's default spacing (kFrameStepMs), rounded to
// the microsecond so that it is written as a short decimal (n x 33.333).
double defaultFrameTimeMs(std::size_t index);

// Replaces the file at `path` with `text`: written beside it under a temporary name and renamed
// over it once complete, so that a failed write (a full disk, a size limit) leaves the file
// that was there intact. False with `error` set to "cannot write <path>: <reason>".
bool replaceFile(const std::string& path, std::string_view text, std::string& error);

}  // namespace quorvel::sim
