/*
 * Plays recordings or follows a live sensor through a loaded tracking library, passing the
 * documents its callback yields to a pipeline of filters and outputs. run() does everything that
 * can fail early (assembling outputs, binding the library, reading recordings, opening the sensor)
 * before it opens the pipeline; each run then begins tracking, waits in waitForEndOfRun() and ends
 * tracking. The signal handler and the library callback take no context, so they reach the session
 * through two file-level variables, which means one session at a time. The sensor is closed before
 * the pipeline is finished, and the counts then become the message.
 */
#include "track_session.h"

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quorvel_sim.h"
#include "status_line.h"

namespace quorvel::host {

namespace {

// How often a waiting run looks at its limits, the interrupt flag and the status line.
constexpr int pollMs = 20;
// With a poll of 20 ms, about one pass in five redraws the line.
constexpr int statusEveryMs = 100;
// After Ctrl-C, how long the outputs get to take what is queued before it is given up.
constexpr auto interruptPatience = std::chrono::milliseconds(500);

// Written by the signal handler and polled by the loops, so an interrupt takes effect at the next
// check, not in the handler.
std::atomic<bool> interrupted{false};
// Set once the pipeline is open and before tracking begins, cleared after the pipeline is
// finished. deliverDocument() dereferences it unchecked, so tracking must not run while it is
// null.
DocumentPipeline* activePipeline = nullptr;

void onInterrupt(int) {
    interrupted = true;
    // A second interrupt ends the process the ordinary way.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

void deliverDocument(char* text) { activePipeline->deliver(text); }

// The cast shows a negative code by its bit pattern: -1 becomes 0xFFFFFFFF.
std::string hex(std::int32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(code));
    return text;
}

// run counts from zero but is shown from one: index 1 with the recording b gives "run 2 (b)", and
// a live run is just "run 1".
std::string runName(std::size_t run, const TrackOptions& options) {
    std::string name = "run " + std::to_string(run + 1);
    if (run < options.recordings.size()) name += " (" + options.recordings[run] + ")";
    return name;
}

// For example "quorvel: run 1/2, 42 documents, 1 body in view, 3.0/12.5 s"; without a total the
// end is "3.0 s".
std::string statusText(std::size_t run, std::size_t runs, const DocumentPipeline& pipeline,
                       double elapsed, std::optional<double> total) {
    char text[160];
    const int bodies = pipeline.bodiesInView();
    std::snprintf(text, sizeof text, "quorvel: run %zu/%zu, %lld documents, %d bod%s in view, %.1f",
                  run + 1, runs, static_cast<long long>(pipeline.runDocuments()), bodies,
                  bodies == 1 ? "y" : "ies", elapsed);
    // Copied out first, because the same buffer is used again for the total.
    std::string result = text;
    if (total) {
        std::snprintf(text, sizeof text, "/%.1f", *total);
        result += text;
    }
    return result + " s";
}

// "delivered N documents in R runs, B beeps, camera height H mm", each noun singular for 1.
std::string summaryLine(std::int64_t documents, std::size_t runs, int beeps, std::int32_t height) {
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "delivered %lld document%s in %zu run%s, %d beep%s, camera height %d mm",
                  static_cast<long long>(documents), documents == 1 ? "" : "s", runs,
                  runs == 1 ? "" : "s", beeps, beeps == 1 ? "" : "s", height);
    return summary;
}

}  // namespace

// Stays true after an interrupted session is gone, until the next session's handlers are
// installed.
bool trackInterrupted() { return interrupted; }

TrackSession::InterruptHandlers::InterruptHandlers() {
    // Cleared before the handlers are installed; the other way round, a signal arriving in between
    // would be lost.
    interrupted = false;
#if defined(_WIN32)
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
#else
    // No SA_RESTART: a wait in a system call ends at once.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

TrackSession::InterruptHandlers::~InterruptHandlers() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

std::int32_t TrackSession::Sensor::close() {
    if (!open) return 0;
    // Cleared before the call, so the destructors find nothing to do after run() has closed the
    // sensor itself.
    open = false;
    return library->closeSensor();
}

TrackSession::TrackSession(const TrackOptions& options, TrackHooks hooks)
    : options_(options), hooks_(std::move(hooks)) {}

TrackSession::~TrackSession() {
    // The sensor goes first and the pointer last, so that a document delivered during closing
    // still finds its pipeline.
    sensor_.close();
    if (pipeline_) pipeline_->finish();
    activePipeline = nullptr;
}

int TrackSession::run(std::string& message) {
    Outputs outputs;
    if (!assembleOutputs(options_, outputs, message)) return 1;
    // Moved in behind the outputs the options ask for; the pipeline owns them from here on.
    for (auto& output : hooks_.outputs) outputs.push_back(std::move(output));
    hooks_.outputs.clear();
    pipeline_.emplace(assembleFilters(options_), std::move(outputs));

    const bool toStandardOutput = options_.output == "-";
    // Started before the library is bound, so that the redirection is already in place while it
    // loads.
    if (!libraryOutput_.start(toStandardOutput)) {
        message =
            std::string("cannot redirect the library's standard output: ") + std::strerror(errno);
        return 1;
    }

    const std::string path = options_.library.empty() ? defaultLibraryPath() : options_.library;
    if (!bindQuorvelLibrary(loaded_, path, library_, message)) return 1;
    const SimulatorControl& simulator = library_.simulator;
    if (!simulator.present()) {
        // Past this check, a non-empty list of recordings implies a simulator; the calls to
        // simulator.load() below rely on that.
        if (!options_.recordings.empty()) {
            message = "cannot play --recording: the library " + path +
                      " runs over a sensor runtime without the simulator's control functions";
            return 1;
        }
        if (options_.pacing == Pacing::stepped || options_.loop) {
            say("note: --stepped and --loop have no effect on a live sensor");
        }
    }
    // Every recording is read before the sensor opens, so that a bad one costs no run.
    for (const std::string& recording : options_.recordings) {
        if (simulator.load(recording.c_str()) != 0) {
            message = "cannot load the recording " + recording;
            return 1;
        }
    }

    sensor_.library = &library_;
    const std::int32_t opened = library_.openSensor(
        options_.tPose ? 'T' : '\0', options_.noMirror ? 'F' : 'T', options_.world ? 'W' : 'C');
    // Set before the result is looked at, so closeSensor() is also called after an openSensor()
    // that failed.
    sensor_.open = true;
    if (opened < 0) {
        message = "openSensor failed with " + hex(opened) + " (library " + path + ")";
        return 1;
    }

    // Without an explicit choice, recordings are stepped and a session without them runs in real
    // time.
    const bool stepped =
        options_.pacing == Pacing::stepped ||
        (options_.pacing == Pacing::chosenByDefault && !options_.recordings.empty());
    if (simulator.present()) {
        simulator.setPacing(stepped ? QUORVEL_SIM_STEPPED : QUORVEL_SIM_REALTIME);
        simulator.setLoop(options_.loop ? 1 : 0);
    }

    // The run can start: only now are the outputs opened (a file emptied).
    if (!pipeline_->open(message)) return 1;
    activePipeline = &*pipeline_;

    if (hooks_.beforeRuns) hooks_.beforeRuns();

    // No recordings still means one run, the live one; three recordings mean three.
    const std::size_t runs = std::max<std::size_t>(1, options_.recordings.size());
    std::size_t finishedRuns = 0;
    for (std::size_t run = 0; run < runs && !interrupted; ++run) {
        std::optional<double> total;
        if (run < options_.recordings.size()) {
            // The last recording read is the one loaded; each run loads its own.
            if (runs > 1 && simulator.load(options_.recordings[run].c_str()) != 0) {
                message = "cannot load the recording " + options_.recordings[run];
                return 1;
            }
            // The length is only of use to the status line, and the function pointer may be null,
            // so both are tested first.
            if (!stepped && statusLineEnabled() && simulator.recordingDurationMs) {
                const double ms = simulator.recordingDurationMs();
                // A length that is not finite leaves the total unset; 12500 ms becomes 12.5 s.
                if (std::isfinite(ms)) total = ms / 1000.0;
            }
        }
        // Must come before tracking begins, since the callback may deliver from that moment.
        pipeline_->beginRun(options_.frames);
        const std::int32_t begun = library_.beginBodyTracking(deliverDocument);
        if (begun < 0) {
            message =
                "beginBodyTracking failed with " + hex(begun) + " in " + runName(run, options_);
            return 1;
        }
        waitForEndOfRun(run, runs, stepped, total);
        // Ending the run must not wait on an output that takes nothing.
        if (interrupted) pipeline_->stopWaiting();
        library_.endBodyTracking();
        clearStatus();
        // An interrupted run may have served no frame simply because it was cut short, so it gets
        // no warning.
        if (run < options_.recordings.size() && !interrupted && simulator.framesServed() == 0) {
            say("warning: the recording " + options_.recordings[run] + " holds no frames; " +
                runName(run, options_) + " played nothing");
        }
        // Counts a run that was interrupted or whose output failed too, as its tracking did begin
        // and end.
        ++finishedRuns;
        if (pipeline_->failed()) break;
    }

    // The result of closing is the camera height shown in the summary.
    const std::int32_t height = sensor_.close();
    const bool written = interrupted ? pipeline_->finish(interruptPatience) : pipeline_->finish();
    activePipeline = nullptr;
    libraryOutput_.stop();
    const int beeps = simulator.present() ? simulator.beepCount() : 0;
    // Further lines follow the summary, each said as the host says everything.
    std::vector<std::string> lines = {
        summaryLine(pipeline_->totalDocuments(), finishedRuns, beeps, height)};
    std::string notes = pipeline_->notes();
    // The message is later said with the prefix and line end added, so the notes lose their last
    // character and a leading "quorvel: " (9 characters). "quorvel: a\nquorvel: b\n" becomes
    // "a\nquorvel: b"; later lines keep their prefix.
    if (!notes.empty()) {
        notes.pop_back();
        lines.push_back(notes.substr(notes.rfind("quorvel: ", 0) == 0 ? 9 : 0));
    }
    if (pipeline_->abandonedDocuments() > 0) {
        lines.push_back(std::to_string(pipeline_->abandonedDocuments()) +
                        " documents were not written: the output took nothing after the interrupt");
    }
    // A failed output still gets the summary, with the error as the last line and exit status 1.
    if (!written) lines.push_back(pipeline_->error());
    message.clear();
    for (const std::string& line : lines) {
        if (!message.empty()) message.append("\nquorvel: ");
        message.append(line);
    }
    if (!written) return 1;
    return 0;
}

// Returns when the recording is drained, the pipeline asks to stop, an interrupt came or the time
// limit is reached. The caller ends tracking in each case.
void TrackSession::waitForEndOfRun(std::size_t run, std::size_t runs, bool stepped,
                                   std::optional<double> total) {
    const SimulatorControl& simulator = library_.simulator;
    const bool showProgress = !stepped && statusLineEnabled();
    const auto start = std::chrono::steady_clock::now();
    // Due at once, so the first pass that gets this far draws the line.
    auto nextStatus = start;
    for (;;) {
        // A looping recording never ends by itself, whatever the runtime says after a pass.
        if (simulator.present() && !options_.loop) {
            if (simulator.waitDrained(pollMs) == 1) return;
            // waitDrained() has already spent this pass's wait, so the pipeline is only asked,
            // with no further delay.
            if (pipeline_->waitStop(0)) return;
        } else if (pipeline_->waitStop(pollMs)) {
            return;
        }
        if (interrupted) return;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Zero or less means no limit. The check comes once a pass, so a run can last slightly
        // longer than asked.
        if (options_.seconds > 0.0 && elapsed >= options_.seconds) return;
        if (showProgress && now >= nextStatus) {
            showStatus(statusText(run, runs, *pipeline_, elapsed, total));
            // Counted from now rather than from the missed time, so a late pass is not followed by
            // a burst of redraws.
            nextStatus = now + std::chrono::milliseconds(statusEveryMs);
        }
    }
}

}  // namespace quorvel::host
