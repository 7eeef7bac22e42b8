#include "fuse_command.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unistd.h>

#include "fuse/fuse_session.h"
#include "json_compact.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/sensor_publisher.h"

namespace quorvel::host {
namespace {

using namespace std::chrono_literals;

volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

// Signal handlers for the life of the command, the previous ones put back after.
struct Interrupts {
  struct sigaction previousInt{}, previousTerm{};
  Interrupts() {
    interrupted = 0;
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
  }
  ~Interrupts() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
  }
};

void say(const std::string& line) { std::fprintf(stderr, "quorvel: %s\n", line.c_str()); }

// quorvel/<sensor>/<kind>: the sensor's name and the kind, or false.
bool splitTopic(const std::string& topic, std::string& sensor, std::string& kind) {
  const std::string prefix = "quorvel/";
  if (topic.rfind(prefix, 0) != 0) return false;
  const auto slash = topic.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  sensor = topic.substr(prefix.size(), slash - prefix.size());
  kind = topic.substr(slash + 1);
  return !sensor.empty() && kind.find('/') == std::string::npos;
}

std::optional<std::int64_t> propertyNumber(const mqtt::Message& message, const char* name) {
  for (const auto& [key, value] : message.properties) {
    if (key != name) continue;
    char* end = nullptr;
    const long long number = std::strtoll(value.c_str(), &end, 10);
    if (end != value.c_str() && *end == '\0') return number;
  }
  return std::nullopt;
}

}  // namespace

int runFuse(const FuseOptions& options) {
  Interrupts interrupts;
  std::FILE* out = nullptr;
  if (options.output == "-") {
    out = stdout;
  } else if (!options.output.empty()) {
    out = std::fopen(options.output.c_str(), "wb");
    if (out == nullptr) {
      say("cannot open the output file " + options.output + ": " + std::strerror(errno));
      return 1;
    }
  }

  fuse::FuseSessionOptions sessionOptions;
  sessionOptions.sensors = options.sensors;
  sessionOptions.waitMs = options.waitMs;
  sessionOptions.staleMs = options.staleMs;
  sessionOptions.calibrationPath = options.calibration;
  fuse::FuseSession session(sessionOptions, say);
  std::string error;
  if (!session.loadCalibration(error)) {
    say(error);
    if (out != nullptr && out != stdout) std::fclose(out);
    return 1;
  }

  std::mutex lock;
  std::condition_variable messageCame;
  // Each message with its arrival on both clocks, stamped on the network thread.
  struct Arrived {
    mqtt::Message message;
    std::int64_t arrivalUs;
    std::int64_t arrivalWallUs;
  };
  std::deque<Arrived> inbox;
  mqtt::ClientOptions clientOptions;
  clientOptions.url = options.mqtt;
  clientOptions.clientId = "quorvel-fuse-" + std::to_string(getpid());
  clientOptions.will = {mqtt::statusTopic("fused"), "{\"state\":\"offline\"}", {}, true};
  clientOptions.online = {mqtt::statusTopic("fused"), session.statusJson(), {}, true};
  clientOptions.subscriptions = {"quorvel/+/frames", "quorvel/+/status"};
  clientOptions.queueLimit = 16;
  auto client = mqtt::Client::start(
      clientOptions,
      [&](mqtt::Message&& message) {
        std::lock_guard<std::mutex> hold(lock);
        inbox.push_back({std::move(message), mqtt::monotonicMicroseconds(), mqtt::wallMicroseconds()});
        messageCame.notify_one();
      },
      error);
  if (!client) {
    say(error);
    if (out != nullptr && out != stdout) std::fclose(out);
    return 1;
  }
  say("fusing the sensors' documents from " + options.mqtt + " into quorvel/fused/frames");

  const auto started = std::chrono::steady_clock::now();
  auto lastStatus = started;
  std::int64_t fused = 0;
  std::int64_t sequence = 0;
  bool writeFailed = false;
  auto emit = [&](const fuse::FusedOutput& output) {
    if (output.document.empty()) return;
    ++fused;
    std::string sensors;
    for (const std::string& name : output.sensors) sensors += (sensors.empty() ? "" : ",") + name;
    const std::int64_t now = mqtt::monotonicMicroseconds();
    mqtt::Message message;
    message.topic = mqtt::framesTopic("fused");
    message.payload = output.document;
    message.properties = {{"sequence", std::to_string(++sequence)},
                          {"sensors", sensors},
                          {"last-input-monotonic-us", std::to_string(output.lastArrivalUs)},
                          {"fusion-delay-us", std::to_string(now - output.lastArrivalUs)},
                          {"delivery-wall-us", std::to_string(mqtt::wallMicroseconds())}};
    client->publish(std::move(message));
    if (out != nullptr && !writeFailed) {
      const std::string text = options.ndjson ? compactJson(output.document) + "\n" : output.document;
      if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        say("cannot write " + (out == stdout ? std::string("standard output") : options.output) + ": " +
            std::strerror(errno));
        writeFailed = true;
      }
    }
  };

  while (!interrupted && !writeFailed) {
    if (options.frames > 0 && fused >= options.frames) break;
    if (options.seconds > 0 && std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(options.seconds)) break;
    std::deque<Arrived> batch;
    {
      std::unique_lock<std::mutex> hold(lock);
      messageCame.wait_for(hold, 5ms, [&] { return !inbox.empty(); });
      batch.swap(inbox);
    }
    for (Arrived& arrived : batch) {
      mqtt::Message& message = arrived.message;
      std::string sensor, kind;
      if (!splitTopic(message.topic, sensor, kind) || sensor == "fused") continue;
      if (kind == "status") {
        if (message.payload.find("\"state\":\"offline\"") != std::string::npos) session.sensorOffline(sensor);
        if (message.payload.find("\"state\":\"online\"") != std::string::npos) session.sensorOnline(sensor);
        continue;
      }
      if (kind != "frames") continue;
      fuse::Incoming incoming;
      incoming.sensor = sensor;
      incoming.text = std::move(message.payload);
      incoming.arrivalUs = arrived.arrivalUs;
      incoming.arrivalWallUs = arrived.arrivalWallUs;
      incoming.captureWallUs = propertyNumber(message, "capture-wall-us");
      if (auto output = session.add(std::move(incoming))) emit(*output);
      if (options.frames > 0 && fused >= options.frames) break;
    }
    if (auto output = session.tick(mqtt::monotonicMicroseconds())) emit(*output);
    const auto now = std::chrono::steady_clock::now();
    if (session.takeStatusChanged() || now - lastStatus >= 1s) {
      client->setOnline({mqtt::statusTopic("fused"), session.statusJson(), {}, true});
      lastStatus = now;
    }
  }
  client->setOnline({mqtt::statusTopic("fused"), session.statusJson(), {}, true});
  client->stop(1000ms);
  bool closed = true;
  if (out != nullptr && out != stdout) closed = std::fclose(out) == 0;
  say("fused " + std::to_string(fused) + " documents" +
      (client->dropped() > 0 ? ", " + std::to_string(client->dropped()) + " could not be sent to the broker" : ""));
  return writeFailed || !closed ? 1 : 0;
}

}  // namespace quorvel::host
