// An hour of tracking in a few seconds: 108,000 frames (one hour at 30 Hz) of two people,
// stepped and looping, through the real library over the simulated runtime, in one run.
// Resident memory is read before the run, after a warm-up and at checkpoints up to the end;
// it must stay flat. Prints the figures; fails only on a missing document, a runtime object
// left live or released twice, or memory that grows.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "quorvel/quorvel.h"
#include "quorvel_sim.h"
#include "recording_builder.h"

namespace {

constexpr long kFrames = 108000;
constexpr long kWarmUp = 3000;
constexpr long kCheckpoint = 10800;  // six minutes of frames
constexpr long kAllowedGrowthKb = 1024;

std::atomic<long> documents{0};
std::atomic<long> malformed{0};

// Counts the document and checks its ends: the full format is the tests' business.
void countDocument(char* document) {
    const std::size_t length = std::strlen(document);
    if (length < 100 || std::strncmp(document, "{\n\"floorClipPlane\": ", 20) != 0 ||
        std::strcmp(document + length - 5, "\n]\n}\n") != 0)
        malformed.fetch_add(1, std::memory_order_relaxed);
    documents.fetch_add(1, std::memory_order_relaxed);
}

long residentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ten seconds of two people walking about, stepped: the run loops over it.
std::string writeSession() {
    std::vector<RecordedFrame> frames(300);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const float phase = static_cast<float>(i) / 300.0f;
        frames[i].bodies = {standingBody(71), standingBody(72)};
        for (auto& joint : frames[i].bodies[0].joints) joint.x += 0.5f * phase - 0.6f;
        for (auto& joint : frames[i].bodies[1].joints)
            joint.x += 0.6f - 0.5f * phase, joint.z += phase;
        frames[i].bodies[0].handLeft = static_cast<std::int64_t>(i / 30 % 5);
        frames[i].bodies[1].handRight = static_cast<std::int64_t>(i / 45 % 5);
    }
    return writeRecording(frames);
}

}  // namespace

int main() {
    if (quorvelSimLoad(writeSession().c_str()) != 0) return 1;
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    quorvelSimSetLoop(1);
    // The library's settings line and basis line go to standard output; keep them off the table.
    std::fflush(stdout);
    if (openSensor('\0', 'T', 'W') != 0) return 1;

    const long atStart = residentKb();
    std::printf("soak: %ld frames of two people, stepped, one run\n", kFrames);
    std::printf("soak: %10s %12s %14s\n", "frames", "resident kB", "us per frame");
    std::printf("soak: %10d %12ld %14s\n", 0, atStart, "-");
    const auto begun = std::chrono::steady_clock::now();
    if (beginBodyTracking(&countDocument) != 0) return 1;

    long warmKb = 0, endKb = 0, next = kWarmUp;
    auto last = begun;
    long lastCount = 0;
    while (documents.load() < kFrames) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const long count = documents.load();
        if (count < next) continue;
        const auto now = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(now - last).count() /
                          static_cast<double>(count - lastCount);
        const long kb = residentKb();
        if (next == kWarmUp) warmKb = kb;
        endKb = kb;
        std::printf("soak: %10ld %12ld %14.2f\n", count, kb, us);
        last = now;
        lastCount = count;
        next = next == kWarmUp ? kCheckpoint : next + kCheckpoint;
    }
    endBodyTracking();
    const auto ended = std::chrono::steady_clock::now();
    const long served = quorvelSimFramesServed();
    const QuorvelLong height = closeSensor();
    const long closedKb = residentKb();

    const double seconds = std::chrono::duration<double>(ended - begun).count();
    std::printf(
        "soak: %ld frames served, %ld documents delivered, %ld malformed, in %.2f s: %.2f us per "
        "frame\n",
        served, documents.load(), malformed.load(), seconds,
        1e6 * seconds / static_cast<double>(served));
    std::printf(
        "soak: resident memory %ld kB at start, %ld kB after %ld frames, %ld kB at the last frames "
        "(%+ld kB since the warm-up), %ld kB after closeSensor, peak %ld kB\n",
        atStart, warmKb, kWarmUp, endKb, endKb - warmKb, closedKb, peakKb());
    std::printf("soak: camera height %d mm, %d runtime objects live, %d release errors\n", height,
                quorvelSimLiveObjects(), quorvelSimReleaseErrors());

    bool ok = true;
    if (documents.load() < kFrames || malformed.load() != 0) ok = false;
    if (quorvelSimLiveObjects() != 0 || quorvelSimReleaseErrors() != 0) ok = false;
    if (endKb - warmKb > kAllowedGrowthKb) ok = false;
    std::printf("soak: %s\n", ok ? "flat, nothing lost" : "FAILED");
    return ok ? 0 : 1;
}
