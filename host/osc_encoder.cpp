/*
 * Builds an OSC bundle directly in the caller's byte vector. The constructor writes the bundle
 * header, and each message is then made by beginMessage(), the add calls and endMessage(), in that
 * order. Type tags and arguments are collected apart because all tags precede the first argument
 * in the output.
 */
#include "osc_encoder.h"

#include <cstring>

namespace quorvel::host {

namespace {

// OSC numbers are big-endian, whatever the machine.
void appendBigEndian(std::vector<char>& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

// A string with its terminating NUL, padded with NULs to a multiple of 4 bytes.
void appendPadded(std::vector<char>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    // Between 1 and 4 NULs, never 0, so the terminator is always there: "abc" gets 1 and takes 4
    // bytes, "abcd" gets 4 and takes 8.
    const std::size_t padding = 4 - text.size() % 4;
    out.insert(out.end(), padding, '\0');
}

}  // namespace

OscBundleEncoder::OscBundleEncoder(std::vector<char>& out) : out_(out) {
    out_.clear();
    appendPadded(out_, "#bundle");
    // Time tag 1: "immediately".
    appendBigEndian(out_, 0);
    appendBigEndian(out_, 1);
}

void OscBundleEncoder::beginMessage(std::string_view address) {
    messageStart_ = out_.size();
    appendBigEndian(out_, 0);  // the element's size, set by endMessage
    appendPadded(out_, address);
    typeTags_.assign(1, ',');
    arguments_.clear();
}

void OscBundleEncoder::addInt32(std::int32_t value) {
    typeTags_ += 'i';
    appendBigEndian(arguments_, static_cast<std::uint32_t>(value));
}

void OscBundleEncoder::addFloat(float value) {
    typeTags_ += 'f';
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof value);
    // Copies the bit pattern unchanged, so a NaN is sent as a NaN.
    std::memcpy(&bits, &value, sizeof bits);
    appendBigEndian(arguments_, bits);
}

void OscBundleEncoder::addString(std::string_view value) {
    typeTags_ += 's';
    appendPadded(arguments_, value);
}

void OscBundleEncoder::endMessage() {
    appendPadded(out_, typeTags_);
    out_.insert(out_.end(), arguments_.begin(), arguments_.end());
    // The size field does not count its own 4 bytes.
    const auto size = static_cast<std::uint32_t>(out_.size() - messageStart_ - 4);
    for (int byte = 0; byte < 4; ++byte) {
        out_[messageStart_ + static_cast<std::size_t>(byte)] =
            static_cast<char>(size >> (24 - 8 * byte));
    }
}

}  // namespace quorvel::host
