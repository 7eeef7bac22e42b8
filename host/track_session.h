// One track command from opening to closing: the library, its standard output, the sensor,
// the pipeline of outputs and the runs. Everything it opens is held by a member that releases
// it when the session is destroyed, in reverse order (sensor, pipeline and outputs, library
// output), so an early failure cannot leave something open.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "document_pipeline.h"
#include "library_output.h"
#include "quorvel_library.h"
#include "track_command.h"

namespace quorvel::host {

class TrackSession {
public:
    TrackSession(const TrackOptions& options, TrackHooks hooks);
    TrackSession(const TrackSession&) = delete;
    TrackSession& operator=(const TrackSession&) = delete;
    ~TrackSession();

    // Runs every run and returns the exit status; message is what to say once the session is
    // closed (the summary, or what failed), without the "quorvel: " prefix and line end.
    int run(std::string& message);

private:
    // Closes the sensor (once) and returns its result.
    struct Sensor {
        const QuorvelLibrary* library = nullptr;
        bool open = false;
        std::int32_t close();
        ~Sensor() { close(); }
    };
    // SIGINT and SIGTERM set the interrupt flag while the session exists.
    struct InterruptHandlers {
        InterruptHandlers();
        ~InterruptHandlers();
    };

    void waitForEndOfRun(std::size_t run, std::size_t runs, bool stepped,
                         std::optional<double> total);

    const TrackOptions& options_;
    TrackHooks hooks_;
    InterruptHandlers interrupts_;
    LibraryOutput libraryOutput_;
    DynamicLibrary loaded_;
    QuorvelLibrary library_;
    std::optional<DocumentPipeline> pipeline_;
    Sensor sensor_;
};

}  // namespace quorvel::host
