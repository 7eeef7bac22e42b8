// The host as one pipeline: the library's worker hands each document to the DocumentPipeline,
// whose writer thread passes it through every Filter, in order, and then to every Output, in
// order. An output owns what it opened (a file, a socket, a server) and releases it when it is
// destroyed; the track session owns the pipeline, so whatever way a command ends, everything
// is closed once, in reverse order of opening.
//
// Adding an output (say, --mqtt HOST:PORT):
//   1. a class deriving from Output in its own file (mqtt_output.{h,cpp}); connect in a
//      factory that returns null with a message when that fails, so that a bad target costs
//      no run; write() sends one document and must not wait for long (it holds up every
//      other output); read numbers through document.model(), which is parsed once for all;
//   2. its option in addTrackOptions (command_options.cpp) and one line in assembleOutputs
//      (track_command.cpp) that appends it to the list.
// A filter (smoothing, say) derives from Filter and goes into assembleFilters the same way;
// every output then sees its result.
#pragma once

#include <string>

#include "document.h"

namespace quorvel::host {

class Output {
public:
    virtual ~Output() = default;

    // Once the run can start (library bound, recordings read, sensor open), before the first
    // document: the moment to claim what must not be touched earlier, e.g. truncating a file.
    // false with error saying what failed; the command then ends with status 1.
    virtual bool open(std::string& error) {
        (void)error;
        return true;
    }
    // One document, on the writer thread, in delivery order.
    virtual void write(const Document& document) = 0;
    // After each batch of documents taken from the queue; outputs that gather write here.
    virtual void flush() {}
    // Non-empty once the output cannot go on: the run ends and the command exits with status 1
    // with this message. Read on the writer thread after write() or flush().
    virtual std::string failure() const { return {}; }
    // Once, after the last document (on the host's main thread, the writer having ended): lines
    // for standard error, e.g. what could not be sent, each ending in "\n"; empty for none.
    virtual std::string finish() { return {}; }
    // Documents that this output could not take are to be given up: the reader is stalled and
    // the user asked the run to end. Called from another thread; must not block.
    virtual void abandon() {}
};

class Filter {
public:
    virtual ~Filter() = default;
    // Transforms document before any output sees it, on the writer thread (document.run()
    // tells when a new run starts).
    virtual void apply(Document& document) = 0;
};

}  // namespace quorvel::host
