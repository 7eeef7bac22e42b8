// The whole library over the simulated runtime: stepped replay throughput, latency from a
// frame's availability to the callback in real-time pacing, and recording loading.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_recording.h"
#include "quorvel/quorvel.h"
#include "quorvel_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsNow() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "pipeline_bench: %s\n", what);
        std::exit(1);
    }
}

// Leaves the simulated runtime as it found it: nothing live, nothing released twice.
void checkRuntimeClean() {
    check(quorvelSimLiveObjects() == 0, "runtime objects left live");
    check(quorvelSimReleaseErrors() == 0, "runtime objects released more often than obtained");
}

// Written by the worker thread inside the callback, read after the run has ended.
std::atomic<long> delivered{0};
double lastDelivery = 0.0;
std::vector<double> latencies;  // reserved before the run, so the callback never allocates

void countDocument(char*) {
    lastDelivery = secondsNow();
    delivered.fetch_add(1, std::memory_order_relaxed);
}

void measureLatency(char*) {
    const double entry = secondsNow();
    const double available = quorvelSimLastFrameAvailableAt();
    if (latencies.size() < latencies.capacity()) latencies.push_back(entry - available);
    delivered.fetch_add(1, std::memory_order_relaxed);
}

constexpr int kReplayFrames = 100000;

const TemporaryRecording& replayRecording() {
    static const TemporaryRecording recording(kReplayFrames, 0.0);
    return recording;
}

// Frames per second from beginBodyTracking to the last callback, stepped, two bodies a frame.
void steppedReplay(benchmark::State& st, char mirror, char worldSpace) {
    const TemporaryRecording& recording = replayRecording();
    quorvelSimReset();
    check(quorvelSimLoad(recording.path().c_str()) == 0, "the replay recording does not load");
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    check(openSensor('\0', mirror, worldSpace) == 0, "openSensor failed");
    double seconds = 0.0;
    for (auto _ : st) {
        delivered = 0;
        const double start = secondsNow();
        check(beginBodyTracking(countDocument) == 0, "beginBodyTracking failed");
        check(quorvelSimWaitDrained(600000) == 1, "the replay did not drain");
        endBodyTracking();
        check(delivered == kReplayFrames, "not every frame was delivered");
        seconds = lastDelivery - start;
        st.SetIterationTime(seconds);
    }
    closeSensor();
    checkRuntimeClean();
    st.counters["frames_per_s"] = kReplayFrames / seconds;
    st.counters["frames"] = kReplayFrames;
}

// Latency from a frame becoming available to the callback's entry, frames 2 ms apart.
void realTimeLatency(benchmark::State& st) {
    constexpr int kFrames = 2500;
    static const TemporaryRecording recording(kFrames, 2.0);
    quorvelSimReset();
    check(quorvelSimLoad(recording.path().c_str()) == 0, "the latency recording does not load");
    quorvelSimSetPacing(QUORVEL_SIM_REALTIME);
    check(openSensor('\0', 'T', 'C') == 0, "openSensor failed");
    for (auto _ : st) {
        delivered = 0;
        latencies.clear();
        latencies.reserve(kFrames);
        check(beginBodyTracking(measureLatency) == 0, "beginBodyTracking failed");
        check(quorvelSimWaitDrained(600000) == 1, "the real-time run did not drain");
        endBodyTracking();
    }
    closeSensor();
    checkRuntimeClean();
    check(!latencies.empty(), "no latency measured");
    std::sort(latencies.begin(), latencies.end());
    const auto at = [](double q) {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<std::size_t>(q * latencies.size()))] *
               1e6;
    };
    st.counters["p50_us"] = at(0.50);
    st.counters["p99_us"] = at(0.99);
    st.counters["max_us"] = latencies.back() * 1e6;
    st.counters["delivered"] = static_cast<double>(delivered.load());
    st.counters["frames"] = kFrames;
}

// MB/s of quorvelSimLoad over a recording of about 80 MB.
void recordingLoad(benchmark::State& st) {
    static const TemporaryRecording recording(16000, 0.0);
    quorvelSimReset();
    for (auto _ : st)
        check(quorvelSimLoad(recording.path().c_str()) == 0, "the load recording does not load");
    quorvelSimReset();
    st.SetBytesProcessed(static_cast<std::int64_t>(recording.bytes()) * st.iterations());
    st.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(recording.bytes()) * st.iterations() / 1e6,
                           benchmark::Counter::kIsRate);
    st.counters["file_MB"] = static_cast<double>(recording.bytes()) / 1e6;
}

}  // namespace

BENCHMARK_CAPTURE(steppedReplay, camera, 'T', 'C')
    ->Name("pipeline/stepped/camera")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(steppedReplay, world, 'T', 'W')
    ->Name("pipeline/stepped/world")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(realTimeLatency)->Name("latency/realtime")->Iterations(1)->Unit(benchmark::kMillisecond);
// Real time: the loader reads a large file on several threads.
BENCHMARK(recordingLoad)
    ->Name("load/recording")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
