// quorvel export to CSV: frames per second (goal: at least 100,000) over a recording of two
// people, reading and writing rows in memory, and the whole command to a file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "export/body_frame_reader.h"
#include "export/csv_export.h"
#include "export_command.h"

namespace {

using namespace quorvel::host;

// The sample recording (two people) repeated to 12,000 frames, in a temporary file.
class SampleFile {
public:
    SampleFile() {
        std::ifstream in(QUORVEL_SAMPLE_RECORDING, std::ios::binary);
        std::stringstream sample;
        sample << in.rdbuf();
        const std::string text = sample.str();
        frames_ = 0;
        for (char c : text) frames_ += c == '\n';
        char name[] = "/tmp/quorvel-export-bench-XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        std::string all;
        for (int i = 0; i < 100; ++i) all += text;
        frames_ *= 100;
        (void)!::write(fd, all.data(), all.size());
        ::close(fd);
    }
    ~SampleFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    long frames() const { return frames_; }

private:
    std::string path_;
    long frames_ = 0;
};

void BM_CsvExportInMemory(benchmark::State& state) {
    SampleFile sample;
    CsvRows rows;
    std::string error;
    for (auto _ : state) {
        readExportFrames(
            sample.path(),
            [&](const ExportFrame& frame, ExportInputKind) {
                appendCsvRows(frame, false, 0, rows);
                if (rows.size() >= (1 << 20)) rows.clear();
                return true;
            },
            error, ExportValues::textOnly);
        benchmark::DoNotOptimize(rows.text().data());
    }
    state.SetItemsProcessed(state.iterations() * sample.frames());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(sample.frames()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CsvExportCommand(benchmark::State& state) {
    SampleFile sample;
    const std::string out = sample.path() + ".csv";
    for (auto _ : state) {
        ExportOptions options;
        options.csvFile = out;
        options.input = sample.path();
        if (runExport(options) != 0) state.SkipWithError("export failed");
    }
    std::remove(out.c_str());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(sample.frames()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_CsvExportInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvExportCommand)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
