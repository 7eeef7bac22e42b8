// CSV export: one row per frame, body and joint, with the values exactly as read.
//   frame,time,id,joint,state,x,y,z,qx,qy,qz,qw,handLeft,handRight
// time in seconds; id signed 64-bit as the documents write it; state and hands by name;
// numbers as in the input; an empty field for null, NaN or an infinity.
#pragma once

#include <string>

#include "body_frame_reader.h"

namespace quorvel::host {

inline constexpr const char* kCsvHeader =
    "frame,time,id,joint,state,x,y,z,qx,qy,qz,qw,handLeft,handRight\n";

// Appends the rows of one frame (only the body with bodyFilter's id when filtered) to out;
// returns the number of bodies written.
int appendCsvRows(const ExportFrame& frame, bool filtered, std::int64_t bodyFilter,
                  std::string& out);

}  // namespace quorvel::host
