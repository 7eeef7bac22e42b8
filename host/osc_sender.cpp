/*
 * Turns each JSON frame document into one OSC bundle and sends it as a single UDP datagram. A
 * successful open must come before send: it leaves a connected socket in socket_ and the target
 * text in target_, and the destructor closes that socket. send passes the text through oscBundleOf
 * and then tries the socket without waiting. Its caller gets no result; failures are counted in
 * failures_ and the latest reason kept in lastProblem_, which failureSummary puts into one line.
 */
#include "osc_sender.h"

#include <lo/lo.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <nlohmann/json.hpp>

namespace quorvel::host {

namespace {

// Reading a null as a float would throw and cost the whole bundle; NaN keeps the message at three
// floats, so y and z stay in their positions.
float numberOf(const nlohmann::ordered_json& value) {
  return value.is_number() ? value.get<float>() : std::numeric_limits<float>::quiet_NaN();
}

struct BundleDeleter {
  // The recursive form frees the added messages along with the bundle.
  void operator()(lo_bundle bundle) const { lo_bundle_free_recursive(bundle); }
};

// Adds a message to the bundle, which then owns it.
void add(lo_bundle bundle, const std::string& path, lo_message message) {
  lo_bundle_add_message(bundle, path.c_str(), message);
}

}  // namespace

// Bad JSON and a wrong top level return false, but a value of the wrong type deeper down throws a
// json exception, which send catches.
bool oscBundleOf(const std::string& document, std::vector<char>& bundle, std::string& error) {
  // Key order matters here: joints go out in the document's order.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(document, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("bodies") ||
      !parsed["bodies"].is_array() || !parsed.contains("frame")) {
    error = "not a frame document";
    return false;
  }
  std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleDeleter> built(lo_bundle_new(LO_TT_IMMEDIATE));
  const nlohmann::ordered_json& bodies = parsed["bodies"];
  lo_message frame = lo_message_new();
  lo_message_add_int32(frame, parsed["frame"].get<std::int32_t>());
  // With no bodies this is 0 and the frame message is the whole bundle, so a receiver still learns
  // that nobody is there.
  lo_message_add_int32(frame, static_cast<std::int32_t>(bodies.size()));
  add(built.get(), "/quorvel/frame", frame);
  for (const nlohmann::ordered_json& body : bodies) {
    // dump gives the id as JSON text: id 7 and joint Head make /quorvel/body/7/Head.
    const std::string prefix = "/quorvel/body/" + body["id"].dump() + "/";
    for (const auto& [name, joint] : body["joints"].items()) {
      const nlohmann::ordered_json& location = joint["location"];
      lo_message message = lo_message_new();
      lo_message_add_float(message, numberOf(location["x"]));
      lo_message_add_float(message, numberOf(location["y"]));
      lo_message_add_float(message, numberOf(location["z"]));
      add(built.get(), prefix + name, message);
    }
    lo_message hands = lo_message_new();
    lo_message_add_string(hands, body["hands"]["left"].get<std::string>().c_str());
    lo_message_add_string(hands, body["hands"]["right"].get<std::string>().c_str());
    add(built.get(), prefix + "hands", hands);
  }
  std::size_t size = 0;
  // Given no buffer, liblo allocates one with malloc, so it is copied out and released with free.
  void* serialised = lo_bundle_serialise(built.get(), nullptr, &size);
  if (serialised == nullptr) {
    error = "the OSC bundle cannot be serialised";
    return false;
  }
  bundle.assign(static_cast<char*>(serialised), static_cast<char*>(serialised) + size);
  std::free(serialised);
  return true;
}

OscSender::~OscSender() {
  if (socket_ >= 0) close(socket_);
}

bool OscSender::open(const std::string& target, std::string& error) {
  std::string host;
  std::string port;
  if (!parseOscTarget(target, host, port, error)) {
    error = "--osc " + error;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (resolved != 0) {
    error = "--osc " + target + ": cannot resolve " + host + ": " + gai_strerror(resolved);
    return false;
  }
  std::string problem = "no address";
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    // Close-on-exec keeps child processes from inheriting the socket.
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      problem = std::strerror(errno);
      continue;
    }
    // Connected, so that the socket takes datagrams from the target alone.
    if (connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
      // Set only once connected, so a negative socket_ after the loop means that every address
      // failed.
      socket_ = fd;
      break;
    }
    // Saved before close, which may change errno.
    problem = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  if (socket_ < 0) {
    error = "--osc " + target + ": cannot make a UDP socket for it: " + problem;
    return false;
  }
  target_ = target;
  return true;
}

void OscSender::send(const std::string& document) {
  std::vector<char> bundle;
  std::string error;
  bool built = false;
  try {
    built = oscBundleOf(document, bundle, error);
  } catch (const nlohmann::json::exception& problem) {
    error = std::string("not a frame document: ") + problem.what();
  }
  if (!built) {
    lastProblem_ = error;
    ++failures_;
    return;
  }
  bool refused = false;
  for (;;) {
    // A full send buffer fails at once instead of blocking; that bundle is counted as lost.
    if (::send(socket_, bundle.data(), bundle.size(), MSG_DONTWAIT) >= 0) return;
    if (errno == EINTR) continue;
    // The answer to an earlier datagram that found no receiver: nobody listened then. Try once
    // more, in case one listens now.
    if (errno == ECONNREFUSED) {
      // A second refusal drops the bundle without counting it, and bounds the retries to one.
      if (refused) return;
      refused = true;
      continue;
    }
    lastProblem_ = std::strerror(errno);
    ++failures_;
    return;
  }
}

// Names only the latest reason, even when earlier bundles failed for others.
std::string OscSender::failureSummary() const {
  return "OSC: " + std::to_string(failures_.load()) + " bundles to " + target_ +
         " could not be sent (" + lastProblem_ + ")";
}

}  // namespace quorvel::host
