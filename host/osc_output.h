// `--osc HOST:PORT`: each document's bodies as Open Sound Control messages over UDP, one bundle
// per document:
//   /quorvel/frame <frame:i> <bodies:i>
//   /quorvel/body/<id>/<Joint> <x:f> <y:f> <z:f>        25 joints, metres (NaN for null)
//   /quorvel/body/<id>/hands <left:s> <right:s>
// The bundle is made from the document's parsed model, on the host's writer thread, never on
// the library's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output.h"

namespace quorvel::host {

// Splits "HOST:PORT" (or "[IPv6]:PORT"). false with error saying what is wrong.
bool parseOscTarget(const std::string& text, std::string& host, std::string& port,
                    std::string& error);

// The serialised OSC bundle of one document, as OscOutput sends it on every platform (liblo's
// bytes for the same messages; a test compares them).
void encodedOscBundleOf(const DocumentModel& document, std::vector<char>& bundle);

class OscOutput : public Output {
public:
    // Resolves target and makes a UDP socket connected to it; null with error on failure, so
    // that a bad target is refused before tracking starts.
    static std::unique_ptr<OscOutput> connect(const std::string& target, std::string& error);
    ~OscOutput() override;

    // Sends one document as one bundle, without waiting. A receiver that is not (yet) listening
    // is no failure; anything else that loses a bundle is counted and reported by finish().
    void write(const Document& document) override;
    std::string finish() override;

    std::int64_t failures() const { return failures_; }

private:
    OscOutput(std::intptr_t socket, std::string target)
        : socket_(socket), target_(std::move(target)) {}

    std::intptr_t socket_ = -1;  // a descriptor, or a Windows SOCKET
    std::string target_;
    std::vector<char> bundle_;
    std::atomic<std::int64_t> failures_{0};
    std::string lastProblem_;  // touched only by the writer thread, read after it ended
};

}  // namespace quorvel::host
