// Large recordings for the benchmarks, written through the recording writer straight to a
// temporary file: two people moving a little in front of the sensor.
#pragma once

#include <cstdint>
#include <string>

// A temporary file that is removed when this goes away.
class TemporaryRecording {
public:
    // frames two-body frames; stepMs > 0 writes each frame's time ("t") at that spacing,
    // otherwise the recording's default spacing applies.
    TemporaryRecording(int frames, double stepMs);
    ~TemporaryRecording();
    TemporaryRecording(const TemporaryRecording&) = delete;
    TemporaryRecording& operator=(const TemporaryRecording&) = delete;

    const std::string& path() const { return path_; }
    std::uint64_t bytes() const { return bytes_; }
    int frames() const { return frames_; }

private:
    std::string path_;
    std::uint64_t bytes_ = 0;
    int frames_ = 0;
};
