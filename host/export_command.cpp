/*
 * Turns the frames of a recording or stream into one CSV file or one BVH file per body.
 * addExportCommand() stores the parsed options in a job that calls runExport(), which feeds a
 * callback from readExportFrames(). CSV rows are written out as they accumulate, whereas BVH
 * bodies are collected in memory and written after the last frame. Both ways go through
 * OutputFile, so an early return before commit() removes the temporary files. Ctrl-C only sets a
 * flag, which is tested between steps.
 */
#include "export_command.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "export/body_frame_reader.h"
#include "export/bvh_export.h"
#include "export/csv_export.h"
#include "export/output_file.h"
#include "utf8_path.h"

namespace quorvel::host {
namespace {

// Little is allowed inside a signal handler, so it only stores this flag; checkInterrupt in
// runExport() turns it into an error.
std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted.store(true); }

// A tracking id as the documents write it (signed) or as the runtime reports it (unsigned).
bool parseBodyId(const std::string& text, std::int64_t& id) {
    const char* end = text.data() + text.size();
    std::int64_t s = 0;
    // The whole text must be consumed, so "12a" fails both attempts. A value above the signed
    // range fails here and is read as unsigned below, then keeps its 64 bits:
    // "18446744073709551615" becomes -1, the form in which body ids are compared.
    if (auto r = std::from_chars(text.data(), end, s); r.ec == std::errc() && r.ptr == end) {
        id = s;
        return true;
    }
    std::uint64_t u = 0;
    if (auto r = std::from_chars(text.data(), end, u); r.ec == std::errc() && r.ptr == end) {
        id = static_cast<std::int64_t>(u);
        return true;
    }
    return false;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
}

}  // namespace

int runExport(const ExportOptions& options) {
    bool filtered = false;
    std::int64_t bodyFilter = 0;
    if (!options.body.empty()) {
        if (!parseBodyId(options.body, bodyFilter)) {
            return fail("quorvel: --body: '" + options.body + "' is not a tracking id");
        }
        filtered = true;
    }
    interrupted.store(false);
    auto previousInt = std::signal(SIGINT, onInterrupt);
    auto previousTerm = std::signal(SIGTERM, onInterrupt);
    // Puts the earlier handlers back on every return below, so that a later Ctrl-C is not
    // swallowed by the flag.
    struct RestoreSignals {
        void (*i)(int);
        void (*t)(int);
        ~RestoreSignals() {
            std::signal(SIGINT, i);
            std::signal(SIGTERM, t);
        }
    } restore{previousInt, previousTerm};

    const std::string inputName = options.input == "-" ? "standard input" : options.input;
    std::string error;
    bool found = false;
    // Returns true to go on. It fills the same error string as the reader and the output, so each
    // caller can simply end with fail(error).
    auto checkInterrupt = [&] {
        if (!interrupted.load()) return true;
        error = "quorvel: export interrupted; nothing written";
        return false;
    };

    if (!options.csvFile.empty()) {
        OutputFile out;
        if (!out.open(options.csvFile, error)) return fail(error);
        CsvRows rows;
        rows.append(kCsvHeader);
        const bool read = readExportFrames(
            options.input,
            [&](const ExportFrame& frame, ExportInputKind) {
                if (appendCsvRows(frame, filtered, bodyFilter, rows) > 0) found = true;
                // Rows are passed on in pieces of about 1 MiB, which bounds the memory for a long
                // recording; the flag is tested at the same points.
                if (rows.size() >= (1 << 20)) {
                    if (!out.write(rows.text(), error)) return false;
                    rows.clear();
                    return checkInterrupt();
                }
                return true;
            },
            error, ExportValues::textOnly);
        if (!read) return fail(error);
        // Tested before commit(), so that an unknown id does not leave a file with only the
        // header. Without --body, an input with no bodies does give such a file.
        if (filtered && !found) {
            return fail("quorvel: " + inputName + ": no body with id " + options.body);
        }
        // The order matters: the remaining rows go first, and the flag is tested last before
        // commit() gives the file its name.
        if (!out.write(rows.text(), error) || !checkInterrupt() || !out.commit(error))
            return fail(error);
        return 0;
    }

    std::vector<BvhBody> bodies;
    const bool read = readExportFrames(
        options.input,
        [&](const ExportFrame& frame, ExportInputKind) {
            for (int b = 0; b < frame.bodyCount; ++b) {
                const ExportBody& input = frame.bodies[b];
                if (filtered && input.id != bodyFilter) continue;
                BvhBody* body = nullptr;
                // Bodies stay in the order of their first appearance, one entry per id. The
                // pointer is looked up anew for each input body because push_back may move the
                // entries.
                for (BvhBody& candidate : bodies) {
                    if (candidate.id == input.id) body = &candidate;
                }
                if (body == nullptr) {
                    bodies.push_back(BvhBody{input.id, {}});
                    body = &bodies.back();
                }
                appendBvhFrame(*body, input, frame.seconds);
            }
            return checkInterrupt();
        },
        error);
    if (!read) return fail(error);
    if (bodies.empty()) {
        return fail(filtered ? "quorvel: " + inputName + ": no body with id " + options.body
                             : "quorvel: " + inputName + ": no bodies to export");
    }
    std::error_code made;
    // An existing folder makes this return false without an error, so the error code is tested,
    // not the result.
    std::filesystem::create_directories(pathOf(options.bvhDirectory), made);
    if (made) {
        return fail("quorvel: cannot create the folder " + options.bvhDirectory + ": " +
                    made.message());
    }
    // Every file is written in full before any takes its name.
    std::vector<std::unique_ptr<OutputFile>> files;
    for (const BvhBody& body : bodies) {
        const std::string path =
            textOf(pathOf(options.bvhDirectory) / ("body-" + std::to_string(body.id) + ".bvh"));
        // OutputFile can be neither copied nor moved, as its thread holds this; the pointer keeps
        // its address fixed while the vector grows.
        files.push_back(std::make_unique<OutputFile>());
        if (!files.back()->open(path, error) || !files.back()->write(bvhText(body), error)) {
            return fail(error);
        }
    }
    // The last test of the flag: once the first file has its name, an interrupt no longer stops
    // the others.
    if (!checkInterrupt()) return fail(error);
    for (auto& file : files) {
        if (!file->commit(error)) return fail(error);
        std::fprintf(stderr, "quorvel: wrote %s\n", file->path().c_str());
    }
    return 0;
}

void addExportCommand(CLI::App& app, CommandRun& run) {
    // CLI11 fills these fields during parsing, after this function has returned, so the callback
    // shares ownership of them. run is held by reference and must outlive the parsing.
    auto options = std::make_shared<ExportOptions>();
    CLI::App* command = app.add_subcommand(
        "export", "Write a recording or a stream of documents as BVH (one file per body) or CSV");
    CLI::Option* bvh =
        command->add_option("--bvh", options->bvhDirectory, "One BVH file per body in DIR")
            ->type_name("DIR");
    CLI::Option* csv =
        command->add_option("--csv", options->csvFile, "One row per frame, body and joint in FILE")
            ->type_name("FILE");
    // Rules out both options together; the callback rules out neither, which leaves exactly one.
    bvh->excludes(csv);
    command->add_option("--body", options->body, "Only the body with this tracking id")
        ->type_name("ID");
    command
        ->add_option("input", options->input,
                     "A recording, or documents as quorvel track writes them; - is standard input")
        ->type_name("INPUT")
        ->required();
    command->callback([options, &run] {
        if (options->bvhDirectory.empty() && options->csvFile.empty()) {
            throw CLI::RequiredError("export: --bvh DIR or --csv FILE");
        }
        // Only stores the job, so the export does not start in the middle of parsing.
        run = [options] { return runExport(*options); };
    });
}

}  // namespace quorvel::host
