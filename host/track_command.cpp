#include "track_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "document_sink.h"
#include "library_output.h"
#include "osc_sender.h"
#include "quorvel_library.h"
#include "quorvel_sim.h"
#include "status_line.h"

namespace quorvel::host {

namespace {

// How often a waiting run looks at its limits, the interrupt flag and the status line.
constexpr int pollMs = 20;
constexpr int statusEveryMs = 100;

std::atomic<bool> interrupted{false};
DocumentSink* activeSink = nullptr;

void onInterrupt(int) {
  interrupted = true;
  // A second interrupt ends the process the ordinary way.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

void deliverDocument(char* text) { activeSink->deliver(text); }

std::string hex(std::int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(code));
  return text;
}

void say(const std::string& message) { writeError("quorvel: " + message + "\n"); }

std::string runName(std::size_t run, const TrackOptions& options) {
  std::string name = "run " + std::to_string(run + 1);
  if (run < options.recordings.size()) name += " (" + options.recordings[run] + ")";
  return name;
}

std::string statusText(std::size_t run, std::size_t runs, const DocumentSink& sink,
                       double elapsed, std::optional<double> total) {
  char text[160];
  const int bodies = sink.bodiesInView();
  std::snprintf(text, sizeof text, "quorvel: run %zu/%zu, %lld documents, %d bod%s in view, %.1f",
                run + 1, runs, static_cast<long long>(sink.runDocuments()), bodies,
                bodies == 1 ? "y" : "ies", elapsed);
  std::string result = text;
  if (total) {
    std::snprintf(text, sizeof text, "/%.1f", *total);
    result += text;
  }
  return result + " s";
}

// Everything a track command holds, closed in order whatever way it ends.
class TrackSession {
 public:
  TrackSession(const TrackOptions& options, const TrackHooks& hooks)
      : options_(options), hooks_(hooks) {}

  int run() {
    const bool toStandardOutput = options_.output == "-";
    const bool nowhere = options_.output.empty();
    int documentFd = -1;
    if (!options_.osc.empty()) {
      std::string problem;
      osc_.emplace();
      if (!osc_->open(options_.osc, problem)) {
        say(problem);
        return 1;
      }
    }
    if (!toStandardOutput && !nowhere) {
#if defined(_WIN32)
      // Binary: the documents' bytes are the same as on every other platform.
      documentFd = open(options_.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0644);
#else
      documentFd = open(options_.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#endif
      if (documentFd < 0) {
        say("cannot open the output file " + options_.output + ": " + std::strerror(errno));
        return 1;
      }
      outputFile_ = documentFd;
    }
    if (!libraryOutput_.start(toStandardOutput)) {
      say(std::string("cannot redirect the library's standard output: ") + std::strerror(errno));
      return 1;
    }
    if (toStandardOutput) documentFd = libraryOutput_.originalOutput();

    const std::string path = options_.library.empty() ? defaultLibraryPath() : options_.library;
    std::string error;
    if (!bindQuorvelLibrary(loaded_, path, library_, error)) return fail(error);
    const SimulatorControl& simulator = library_.simulator;
    if (!simulator.present()) {
      if (!options_.recordings.empty()) {
        return fail("cannot play --recording: the library " + path +
                    " runs over a sensor runtime without the simulator's control functions");
      }
      if (options_.pacing == Pacing::stepped || options_.loop) {
        say("note: --stepped and --loop have no effect on a live sensor");
      }
    }
    // Every recording is read before the sensor opens, so that a bad one costs no run.
    for (const std::string& recording : options_.recordings) {
      if (simulator.load(recording.c_str()) != 0) {
        return fail("cannot load the recording " + recording);
      }
    }

    const std::int32_t opened = library_.openSensor(options_.tPose ? 'T' : '\0',
                                                    options_.noMirror ? 'F' : 'T',
                                                    options_.world ? 'W' : 'C');
    sensorOpen_ = true;
    if (opened < 0) return fail("openSensor failed with " + hex(opened) + " (library " + path + ")");

    const bool stepped = options_.pacing == Pacing::stepped ||
                         (options_.pacing == Pacing::chosenByDefault && !options_.recordings.empty());
    if (simulator.present()) {
      simulator.setPacing(stepped ? QUORVEL_SIM_STEPPED : QUORVEL_SIM_REALTIME);
      simulator.setLoop(options_.loop ? 1 : 0);
    }

    std::vector<DocumentObserver> observers(hooks_.observers.begin(), hooks_.observers.end());
    if (osc_) observers.push_back([this](const std::string& document) { osc_->send(document); });
    sink_.emplace(documentFd, toStandardOutput ? "standard output" : options_.output,
                  options_.ndjson, std::move(observers));
    activeSink = &*sink_;
#if defined(_WIN32)
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
#else
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif

    if (hooks_.beforeRuns) hooks_.beforeRuns();

    const std::size_t runs = std::max<std::size_t>(1, options_.recordings.size());
    std::size_t finishedRuns = 0;
    for (std::size_t run = 0; run < runs && !interrupted; ++run) {
      std::optional<double> total;
      if (run < options_.recordings.size()) {
        // The last recording read is the one loaded; each run loads its own.
        if (runs > 1 && simulator.load(options_.recordings[run].c_str()) != 0) {
          return fail("cannot load the recording " + options_.recordings[run]);
        }
        if (!stepped && statusLineEnabled() && simulator.recordingDurationMs) {
          const double ms = simulator.recordingDurationMs();
          if (std::isfinite(ms)) total = ms / 1000.0;
        }
      }
      sink_->beginRun(options_.frames);
      const std::int32_t begun = library_.beginBodyTracking(deliverDocument);
      if (begun < 0) {
        return fail("beginBodyTracking failed with " + hex(begun) + " in " + runName(run, options_));
      }
      waitForEndOfRun(run, runs, stepped, total);
      library_.endBodyTracking();
      clearStatus();
      ++finishedRuns;
      if (sink_->failed()) break;
    }

    const std::int32_t height = library_.closeSensor();
    sensorOpen_ = false;
    const bool written = sink_->finish();
    libraryOutput_.stop();
    if (!written) return fail(sink_->error());
    const int beeps = simulator.present() ? simulator.beepCount() : 0;
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "delivered %lld documents in %zu runs, %d beeps, camera height %d mm",
                  static_cast<long long>(sink_->totalDocuments()), finishedRuns, beeps, height);
    say(summary);
    if (osc_ && osc_->failures() > 0) say(osc_->failureSummary());
    return 0;
  }

  ~TrackSession() {
    if (sensorOpen_) library_.closeSensor();
    if (sink_) sink_->finish();
    activeSink = nullptr;
    libraryOutput_.stop();
    if (outputFile_ >= 0) close(outputFile_);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
  }

 private:
  // Ends the session (closing the sensor if it is open) and reports message.
  int fail(const std::string& message) {
    if (sensorOpen_) library_.closeSensor();
    sensorOpen_ = false;
    if (sink_) sink_->finish();
    libraryOutput_.stop();
    say(message);
    return 1;
  }

  void waitForEndOfRun(std::size_t run, std::size_t runs, bool stepped,
                       std::optional<double> total) {
    const SimulatorControl& simulator = library_.simulator;
    const bool showProgress = !stepped && statusLineEnabled();
    const auto start = std::chrono::steady_clock::now();
    auto nextStatus = start;
    for (;;) {
      // A looping recording never ends by itself, whatever the runtime says after a pass.
      if (simulator.present() && !options_.loop) {
        if (simulator.waitDrained(pollMs) == 1) return;
        if (sink_->waitStop(0)) return;
      } else if (sink_->waitStop(pollMs)) {
        return;
      }
      if (interrupted) return;
      const auto now = std::chrono::steady_clock::now();
      const double elapsed = std::chrono::duration<double>(now - start).count();
      if (options_.seconds > 0.0 && elapsed >= options_.seconds) return;
      if (showProgress && now >= nextStatus) {
        showStatus(statusText(run, runs, *sink_, elapsed, total));
        nextStatus = now + std::chrono::milliseconds(statusEveryMs);
      }
    }
  }

  const TrackOptions& options_;
  const TrackHooks& hooks_;
  std::optional<OscSender> osc_;
  DynamicLibrary loaded_;
  QuorvelLibrary library_;
  LibraryOutput libraryOutput_;
  std::optional<DocumentSink> sink_;
  int outputFile_ = -1;
  bool sensorOpen_ = false;
};

}  // namespace

int runTrack(const TrackOptions& options, const TrackHooks& hooks) {
  // A reader that goes away is reported as a write error, not a silent death.
#if defined(SIGPIPE)
  signal(SIGPIPE, SIG_IGN);
#endif
  interrupted = false;
  return TrackSession(options, hooks).run();
}

bool trackInterrupted() { return interrupted; }

}  // namespace quorvel::host
