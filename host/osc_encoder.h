// Open Sound Control 1.0 encoding of our own, for builds without liblo (Windows): one bundle
// with the "immediate" time tag, of messages with int32, float32 and string arguments. It
// writes the bytes liblo's lo_bundle_serialise writes for the same messages (tests compare
// the two), so a receiver cannot tell the builds apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host {

class OscBundleEncoder {
public:
    // Starts a bundle in out (cleared first; its capacity is kept for the next bundle).
    explicit OscBundleEncoder(std::vector<char>& out);

    // Starts a message; its arguments follow, then endMessage().
    void beginMessage(std::string_view address);
    void addInt32(std::int32_t value);
    void addFloat(float value);
    void addString(std::string_view value);
    void endMessage();

private:
    std::vector<char>& out_;
    std::string typeTags_;
    std::vector<char> arguments_;
    std::size_t messageStart_ = 0;
};

}  // namespace quorvel::host
