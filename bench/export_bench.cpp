// quorvel export to CSV: frames per second by the wall clock (goal: at least 100,000) over
// two-body frames, the sample recording's frames with both people in view (108 of its 120,
// about 3.9 kB each) repeated to 12,096 frames in a temporary file; each frame gives 50 rows.
// In memory: reading the file and building the rows (dropped every megabyte); the whole
// command: quorvel export --csv to a new file, written, synced and renamed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "export/body_frame_reader.h"
#include "export/csv_export.h"
#include "export_command.h"

namespace {

using namespace quorvel::host;

constexpr int kRepeats = 112;

// The sample's two-body frames, kRepeats times over, in a temporary file.
class SampleFile {
public:
    SampleFile() {
        std::ifstream in(QUORVEL_SAMPLE_RECORDING, std::ios::binary);
        std::string two;
        long twoFrames = 0;
        for (std::string line; std::getline(in, line);) {
            // A tracked body is one with an "id" and no "tracked":false in the sample.
            std::size_t ids = 0;
            for (std::size_t at = line.find("\"id\":"); at != std::string::npos;
                 at = line.find("\"id\":", at + 1)) {
                ++ids;
            }
            if (ids != 2 || line.find("\"tracked\":false") != std::string::npos) continue;
            two += line + "\n";
            ++twoFrames;
        }
        char name[] = "/tmp/quorvel-export-bench-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        std::string all;
        for (int i = 0; i < kRepeats; ++i) all += two;
        frames_ = twoFrames * kRepeats;
        bytes_ = static_cast<long>(all.size());
        (void)!::write(fd, all.data(), all.size());
        ::close(fd);
    }
    ~SampleFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    long frames() const { return frames_; }
    long bytes() const { return bytes_; }

private:
    std::string path_;
    long frames_ = 0;
    long bytes_ = 0;
};

// Frames per second by the wall clock over all iterations, and what a frame is.
class WallRate {
public:
    void start() { begin_ = std::chrono::steady_clock::now(); }
    void stop() {
        seconds_ +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
    }
    void report(benchmark::State& state, const SampleFile& sample, long bodies) const {
        state.counters["frames_per_s"] = static_cast<double>(sample.frames()) *
                                         static_cast<double>(state.iterations()) / seconds_;
        state.counters["bodies_per_frame"] =
            static_cast<double>(bodies) / static_cast<double>(sample.frames());
        state.counters["bytes_per_frame"] =
            static_cast<double>(sample.bytes()) / static_cast<double>(sample.frames());
    }

private:
    std::chrono::steady_clock::time_point begin_;
    double seconds_ = 0.0;
};

void BM_CsvExportInMemory(benchmark::State& state) {
    SampleFile sample;
    CsvRows rows;
    std::string error;
    WallRate rate;
    long bodies = 0;
    for (auto _ : state) {
        bodies = 0;
        rate.start();
        const bool read = readExportFrames(
            sample.path(),
            [&](const ExportFrame& frame, ExportInputKind) {
                bodies += appendCsvRows(frame, false, 0, rows);
                if (rows.size() >= (1 << 20)) rows.clear();
                return true;
            },
            error, ExportValues::textOnly);
        benchmark::DoNotOptimize(rows.text().data());
        rate.stop();
        if (!read) state.SkipWithError(error.c_str());
    }
    rate.report(state, sample, bodies);
}

void BM_CsvExportCommand(benchmark::State& state) {
    SampleFile sample;
    const std::string out = sample.path() + ".csv";
    WallRate rate;
    for (auto _ : state) {
        ExportOptions options;
        options.csvFile = out;
        options.input = sample.path();
        // Not timed: removing the previous run's output (the kernel frees its 50 MB when the
        // new file is renamed over it, about 20 ms, which is no part of exporting).
        std::remove(out.c_str());
        rate.start();
        const int status = runExport(options);
        rate.stop();
        if (status != 0) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
    rate.report(state, sample, 2 * sample.frames());
}

BENCHMARK(BM_CsvExportInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsvExportCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
