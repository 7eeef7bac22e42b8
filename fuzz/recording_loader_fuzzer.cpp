// Any bytes as a recording: they either load, or they are rejected with exactly one error line
// and whatever was loaded before still plays. Never a crash, a hang or a partial load.
//
// Each input goes through the loader twice: parsed in memory (the same loader sources,
// compiled in), and written to a file and loaded through quorvelSimLoad, whose error line on
// standard error must be the parser's. A rejected file must leave the earlier recording (a
// one-frame sentinel) playing; an accepted one must play exactly its frames.
//
// Built with QUORVEL_FUZZ_PARSE_ONLY (over the instrumented DOM subset parser), only the
// in-memory parse runs.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "recording_loader.h"
#if !defined(QUORVEL_FUZZ_PARSE_ONLY)
#include "quorvel_sim.h"
#endif
#include "sensor_runtime.h"
#include "sim_entry_points.h"

namespace {

#if !defined(QUORVEL_FUZZ_PARSE_ONLY)
// LLVMFuzzerInitialize writes this id into the sentinel's text, and play looks for it in the first
// body, so both follow a change made here.
constexpr UINT64 kSentinelId = 4242424242u;
// The sentinel's text spells this height out as 0.625, so change the two together. 0.625 is 5/8,
// which a float holds exactly, so play can compare it with ==.
constexpr float kSentinelHeight = 0.625f;
#endif

// The three paths are set once in LLVMFuzzerInitialize and reused for every input, each input
// overwriting the files of the one before.
std::string sentinelPath;
std::string inputPath;
std::string capturePath;

// Ends the process by abort, which libFuzzer reports as a crash and saves the input for.
[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "recording loader fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The message is built before the call even when the condition holds, so an expression passed as
// what must be valid in both cases.
void check(bool condition, const std::string& what) {
    if (!condition) finding(what);
}

#if !defined(QUORVEL_FUZZ_PARSE_ONLY)
void writeFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "cannot write " + path);
    // An empty input may come with a null data pointer, so fwrite is skipped for it; fopen has
    // already left an empty file.
    check(size == 0 || std::fwrite(data, 1, size, file) == size, "cannot write " + path);
    std::fclose(file);
}

// A file that cannot be opened reads as empty text, which the caller cannot tell from an empty
// file.
std::string readFile(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
}

// quorvelSimLoad(path), with what it writes to standard error.
int loadCapturingErrors(const std::string& path, std::string& written) {
    // Text still buffered belongs to the real standard error, so it goes out before the descriptor
    // is redirected.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    // O_TRUNC drops what the previous input left, so written holds the lines of this load alone.
    const int capture = open(capturePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the redirection, while a finding's message can still reach the real standard
    // error.
    check(saved >= 0 && capture >= 0, "cannot capture standard error");
    dup2(capture, STDERR_FILENO);
    // Standard error now refers to the capture file itself; keeping this second descriptor would
    // leak one per input.
    close(capture);
    const int result = quorvelSimLoad(path.c_str());
    std::fflush(stderr);
    // Restored before the caller checks anything, since finding would otherwise print into the
    // capture file.
    dup2(saved, STDERR_FILENO);
    close(saved);
    written = readFile(capturePath);
    return result;
}

// Plays the loaded recording from a fresh run through the runtime's own interfaces; returns
// the number of frames served, and whether the first was the sentinel's.
struct Played {
    std::size_t frames = 0;
    bool firstIsSentinel = false;
};

// Reads at most limit + 1 frames. The one extra lets the caller see a run that serves too many,
// while the bound keeps an endless run from hanging. With limit 1, a second frame gives a count of
// 2 and fails the caller's check.
Played play(std::size_t limit) {
    Played played;
    IKinectSensor* sensor = nullptr;
    check(SUCCEEDED(GetDefaultKinectSensor(&sensor)) && sensor != nullptr, "no sensor");
    check(SUCCEEDED(sensor->Open()), "sensor does not open");
    IBodyFrameSource* source = nullptr;
    check(SUCCEEDED(sensor->get_BodyFrameSource(&source)), "no body frame source");
    IBodyFrameReader* reader = nullptr;
    check(SUCCEEDED(source->OpenReader(&reader)), "no reader");
    // The reader has to work on without this reference to its source, and the live object count
    // below would include one that was kept.
    source->Release();
    IBodyFrame* frame = nullptr;
    while (played.frames < limit + 1 && SUCCEEDED(reader->AcquireLatestFrame(&frame))) {
        Vector4 floor{};
        const bool floorRead = SUCCEEDED(frame->get_FloorClipPlane(&floor));
        // Starts as nulls for every frame. Each body the call fills in is checked for null before
        // use and released at the end of its turn in the loop.
        IBody* bodies[BODY_COUNT] = {};
        if (SUCCEEDED(frame->GetAndRefreshBodyData(BODY_COUNT, bodies))) {
            for (UINT i = 0; i < BODY_COUNT; ++i) {
                check(bodies[i] != nullptr, "body data without a body");
                BOOLEAN tracked = 0;
                UINT64 id = 0;
                Joint joints[JointType_Count];
                JointOrientation orientations[JointType_Count];
                HandState left = HandState_Unknown, right = HandState_Unknown;
                const bool trackedRead = SUCCEEDED(bodies[i]->get_IsTracked(&tracked));
                const bool idRead = SUCCEEDED(bodies[i]->get_TrackingId(&id));
                // A failing call is no finding here; the joint types are checked only when the
                // joints were read.
                if (SUCCEEDED(bodies[i]->GetJoints(JointType_Count, joints))) {
                    for (int k = 0; k < JointType_Count; ++k)
                        check(joints[k].JointType == k, "joint record with another joint's type");
                }
                // The results of these three calls are not compared with anything; making them
                // runs the runtime's read paths on the input's values.
                bodies[i]->GetJointOrientations(JointType_Count, orientations);
                bodies[i]->get_HandLeftState(&left);
                bodies[i]->get_HandRightState(&right);
                // Only body 0 of the first frame decides. Each value counts only if its own call
                // succeeded, so a default left by a failed read cannot pass for the sentinel's.
                if (played.frames == 0 && i == 0)
                    played.firstIsSentinel = floorRead && floor.w == kSentinelHeight &&
                                             trackedRead && tracked == 1 && idRead &&
                                             id == kSentinelId;
                bodies[i]->Release();
            }
        }
        frame->Release();
        frame = nullptr;
        ++played.frames;
    }
    // Everything obtained above has to be released before the two checks below, which count
    // objects still alive and objects released too often.
    reader->Release();
    sensor->Close();
    sensor->Release();
    check(quorvelSimLiveObjects() == 0, "runtime objects left live after a run");
    check(quorvelSimReleaseErrors() == 0, "a runtime object released twice");
    return played;
}

#endif  // !QUORVEL_FUZZ_PARSE_ONLY

// Counts lines holding something other than spaces, tabs and carriage returns. For "a\n \r\nb" the
// loop counts the first line and skips the blank one, and the return adds the last, which has no
// newline, giving 2.
std::size_t nonEmptyLines(std::string_view text) {
    std::size_t lines = 0;
    bool content = false;
    for (char c : text) {
        if (c == '\n') {
            lines += content;
            content = false;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            content = true;
        }
    }
    return lines + content;
}

#if !defined(QUORVEL_SIM_JSON_SUBSET)
// With ==, a NaN would differ from itself and 0 would equal -0, so the bytes are compared instead.
bool sameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Field by field, floats bit for bit (NaN payloads and signed zeros included).
bool sameRecording(const quorvel::sim::Recording& a, const quorvel::sim::Recording& b) {
    // Equal sizes come first because the loops below index b with a's positions.
    if (a.frames.size() != b.frames.size() || a.bodies.size() != b.bodies.size()) return false;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        const auto& x = a.frames[i];
        const auto& y = b.frames[i];
        if (std::memcmp(&x.t, &y.t, sizeof x.t) != 0 || x.failures != y.failures ||
            x.bodyCount != y.bodyCount || x.firstBody != y.firstBody ||
            !sameFloat(x.floorClipPlane.x, y.floorClipPlane.x) ||
            !sameFloat(x.floorClipPlane.y, y.floorClipPlane.y) ||
            !sameFloat(x.floorClipPlane.z, y.floorClipPlane.z) ||
            !sameFloat(x.floorClipPlane.w, y.floorClipPlane.w))
            return false;
    }
    for (std::size_t i = 0; i < a.bodies.size(); ++i) {
        const auto& x = a.bodies[i];
        const auto& y = b.bodies[i];
        if (x.tracked != y.tracked || x.failures != y.failures || x.trackingId != y.trackingId ||
            x.handLeft != y.handLeft || x.handRight != y.handRight)
            return false;
        for (int k = 0; k < JointType_Count; ++k) {
            const Joint& j = x.joints[k];
            const Joint& l = y.joints[k];
            const Vector4& q = x.orientations[k].Orientation;
            const Vector4& r = y.orientations[k].Orientation;
            if (j.JointType != l.JointType || j.TrackingState != l.TrackingState ||
                !sameFloat(j.Position.X, l.Position.X) || !sameFloat(j.Position.Y, l.Position.Y) ||
                !sameFloat(j.Position.Z, l.Position.Z) ||
                x.orientations[k].JointType != y.orientations[k].JointType ||
                !sameFloat(q.x, r.x) || !sameFloat(q.y, r.y) || !sameFloat(q.z, r.z) ||
                !sameFloat(q.w, r.w))
                return false;
        }
    }
    return true;
}
#endif

}  // namespace

// libFuzzer calls this once, before the first input. It names the files and, unless only the parse
// runs, loads the sentinel.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The process id in the name keeps fuzzers that run side by
    // side out of each other's files.
    const std::string base = std::string(folder && *folder ? folder : "/tmp") +
                             "/quorvel-loader-fuzz-" + std::to_string(getpid());
    sentinelPath = base + "-sentinel.jsonl";
    inputPath = base + "-input.jsonl";
    capturePath = base + "-stderr.txt";
#if !defined(QUORVEL_FUZZ_PARSE_ONLY)
    // One entry per joint, with a comma before each but the first, so both arrays have
    // JointType_Count entries.
    std::string joints, orientations;
    for (int k = 0; k < JointType_Count; ++k) {
        joints += k ? ",[0,0,2,2]" : "[0,0,2,2]";
        orientations += k ? ",[0,0,0,1]" : "[0,0,0,1]";
    }
    const std::string sentinel =
        "{\"floorClipPlane\":[0,1,0,0.625],\"bodies\":[{\"id\":" + std::to_string(kSentinelId) +
        ",\"joints\":[" + joints + "],\"orientations\":[" + orientations + "]}]}\n";
    writeFile(sentinelPath, sentinel.data(), sentinel.size());
    // Loaded already here so that even a first input that is rejected has an earlier recording to
    // leave in place.
    check(quorvelSimLoad(sentinelPath.c_str()) == 0, "the sentinel recording does not load");
    // Stepped pacing serves every frame without waiting for its recorded time, which the exact
    // frame counts checked for each input depend on.
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    // Runs at a normal exit only. A finding ends in abort, which skips this and leaves the files
    // on disk.
    std::atexit([] {
        std::remove(sentinelPath.c_str());
        std::remove(inputPath.c_str());
        std::remove(capturePath.c_str());
    });
#endif
    return 0;
}

// Between inputs the sentinel is the loaded recording: an accepted input is followed by loading it
// again, and a rejected one must not have replaced it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // In memory: a recording whose parts agree, or one error line that names the file.
    std::string error;
    // inputPath is given as the name for error lines. It is the same path the file is loaded from
    // below, so the two error lines can be compared whole.
    const auto recording = quorvel::sim::parseRecording(text, inputPath, error);
#if !defined(QUORVEL_SIM_JSON_SUBSET)
    // The On-Demand fast path and the DOM path: the same verdict, line and values.
    std::string domError;
    const auto throughDom = quorvel::sim::parseRecordingThroughDom(text, inputPath, domError);
    // The ! turns each result into a bool, so only the verdicts are compared. The message quotes
    // the error of the path that rejected: domError when the fast path accepted.
    check(!recording == !throughDom,
          "the fast path and the DOM path disagree on whether the text loads: " +
              (recording ? domError : error));
    check(error == domError,
          "the fast path and the DOM path give different errors: " + error + " / " + domError);
    // Both may be dereferenced once recording is set, because the verdicts were found equal above.
    check(!recording || sameRecording(*recording, *throughDom),
          "the fast path and the DOM path read different values");
#endif
    if (recording) {
        const auto& frames = recording->frames;
        // An upper bound, not an equality: fewer frames than non-empty lines are accepted.
        check(frames.size() <= nonEmptyLines(text), "more frames than lines");
        std::size_t bodies = 0;
        for (const auto& frame : frames) {
            check(frame.bodyCount <= BODY_COUNT, "more than six bodies in a frame");
            // firstBody must be the running sum of the body counts. Frames with 2, 0 and 3 bodies
            // start at 0, 2 and 2, and the recording then holds 5.
            check(frame.firstBody == bodies, "bodies of a frame out of place");
            bodies += frame.bodyCount;
        }
        check(bodies == recording->bodies.size(), "bodies that belong to no frame");
        check(recording->availableAt.size() == frames.size(), "frame times missing");
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // The order check below passes the first time unseen, so a NaN in a recording of one
            // frame would show only here.
            check(!std::isnan(recording->availableAt[i]), "a frame time that is not a number");
            // Equal times are allowed; only a step backwards is a finding.
            check(i == 0 || recording->availableAt[i] >= recording->availableAt[i - 1],
                  "a frame available before the one in front of it");
        }
        check(recording->loopPeriodMs >= quorvel::sim::kFrameStepMs,
              "a loop shorter than one frame");
    } else {
        check(!error.empty(), "rejected without an error line");
        check(error.find('\n') == std::string::npos, "an error of more than one line: " + error);
        // The extra 1 covers the colon. An error shorter than the path compares as different
        // rather than reading past its end.
        check(error.compare(0, inputPath.size() + 1, inputPath + ":") == 0,
              "an error that does not name the file: " + error);
    }

#if !defined(QUORVEL_FUZZ_PARSE_ONLY)
    // Through the control API: the same verdict and the same line, and nothing partial.
    writeFile(inputPath, data, size);
    std::string written;
    const int result = loadCapturingErrors(inputPath, written);
    if (recording) {
        check(result == 0, "the file is rejected although its text parses");
        check(written.empty(), "a loaded recording wrote to standard error: " + written);
        const Played played = play(recording->frames.size());
        check(played.frames == recording->frames.size(),
              "a run plays another number of frames than loaded");
        // Puts the sentinel back for the next input, which may be a rejected one.
        check(quorvelSimLoad(sentinelPath.c_str()) == 0,
              "the sentinel recording does not load again");
    } else {
        check(result != 0, "the file loads although its text is rejected");
        // The loader ends its line with a newline that the parser's error does not carry.
        check(written == error + "\n", "the error line differs: " + written);
        // The sentinel has one frame, and the limit of 1 still lets a second be seen, so leftovers
        // of the rejected input would change the count.
        const Played played = play(1);
        check(played.frames == 1 && played.firstIsSentinel,
              "after a rejected load the earlier recording no longer plays");
    }
#endif
    return 0;
}
