// `--osc HOST:PORT`: each document's bodies as Open Sound Control messages over UDP, one bundle
// per document:
//   /quorvel/frame <frame:i> <bodies:i>
//   /quorvel/body/<id>/<Joint> <x:f> <y:f> <z:f>        25 joints, metres (NaN for null)
//   /quorvel/body/<id>/hands <left:s> <right:s>
// The documents are parsed here, on the host's writer thread, never on the library's worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::host {

// Splits "HOST:PORT" (or "[IPv6]:PORT"). false with error saying what is wrong.
bool parseOscTarget(const std::string& text, std::string& host, std::string& port,
                    std::string& error);

// The serialised OSC bundle of one document. false with error when the text is not a document.
bool oscBundleOf(const std::string& document, std::vector<char>& bundle, std::string& error);

class OscSender {
 public:
  OscSender() = default;
  OscSender(const OscSender&) = delete;
  OscSender& operator=(const OscSender&) = delete;
  ~OscSender();

  // Resolves target and makes a UDP socket connected to it. false with error on failure.
  bool open(const std::string& target, std::string& error);
  // Sends one document as one bundle, without waiting. A receiver that is not (yet) listening
  // is no failure; anything else that loses a bundle is counted.
  void send(const std::string& document);

  std::int64_t failures() const { return failures_; }
  // One line saying how many bundles were lost and why.
  std::string failureSummary() const;

 private:
  int socket_ = -1;
  std::string target_;
  std::atomic<std::int64_t> failures_{0};
  std::string lastProblem_;  // touched only by the writer thread, read after it ended
};

}  // namespace quorvel::host
