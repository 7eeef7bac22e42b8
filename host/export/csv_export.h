// CSV export: one row per frame, body and joint, with the values exactly as read.
//   frame,time,id,joint,state,x,y,z,qx,qy,qz,qw,handLeft,handRight
// time in seconds; id signed 64-bit as the documents write it; state and hands by name;
// numbers as in the input; an empty field for null, NaN or an infinity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "body_frame_reader.h"

namespace quorvel::host {

inline constexpr const char* kCsvHeader =
    "frame,time,id,joint,state,x,y,z,qx,qy,qz,qw,handLeft,handRight\n";

// The rows written so far: a buffer filled through a pointer with room to spare, so that a row's
// short pieces go in as fixed-size copies rather than one sized append each.
class CsvRows {
public:
    std::string_view text() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    void append(std::string_view bytes);
    // Room for at least bytes more; returns where the rows end. end() then says where they end.
    char* reserve(std::size_t bytes);
    void end(char* at) { size_ = static_cast<std::size_t>(at - data_.get()); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Appends the rows of one frame (only the body with bodyFilter's id when filtered) to out;
// returns the number of bodies written. The frame's texts are read kExportTextPadding bytes at
// a time, as the reader allows.
int appendCsvRows(const ExportFrame& frame, bool filtered, std::int64_t bodyFilter, CsvRows& out);

}  // namespace quorvel::host
