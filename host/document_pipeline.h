// Where delivered documents go. The library's worker hands each document to deliver(), which
// copies it into a queue and returns; the writer thread takes the queue in order, passes each
// document through the filters and then to every output (output.h). The queue is bounded:
// when the outputs are slower than the library, deliver() waits for room rather than dropping
// a document (the worker is paused, never the host's own thread), until the run is abandoned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output.h"

namespace quorvel::host {

using Filters = std::vector<std::unique_ptr<Filter>>;
using Outputs = std::vector<std::unique_ptr<Output>>;

class DocumentPipeline {
public:
    DocumentPipeline(Filters filters, Outputs outputs);
    DocumentPipeline(const DocumentPipeline&) = delete;
    DocumentPipeline& operator=(const DocumentPipeline&) = delete;
    // Finishes, then destroys the outputs in reverse order.
    ~DocumentPipeline();

    // Opens every output in order (Output::open) and starts the writer thread. false with
    // error from the first output that cannot open.
    bool open(std::string& error);

    // Starts a new run; limit 0 means no limit on its documents.
    void beginRun(std::int64_t limit);
    // Called on the library's worker with a document valid only during the call. Documents past
    // the run's limit, after an output failed or once abandoned are not passed on.
    void deliver(const char* text);

    // Waits up to timeoutMs for the run's limit to be reached or for an output to fail; true if
    // either happened.
    bool waitStop(int timeoutMs);
    std::int64_t runDocuments() const;
    std::int64_t totalDocuments() const;
    // Bodies in the last document delivered.
    int bodiesInView() const;

    // From now on deliver() drops a document when the queue is full rather than wait for room:
    // the run is ending (Ctrl-C) and the library's endBodyTracking must not wait on an output.
    void stopWaiting();
    // Gives up on what is queued and on outputs that hold up the run (a stalled reader): from
    // now on deliver() never waits, and finish() returns promptly. From any thread.
    void abandon();
    // Documents given up by abandon() (queued, not yet written).
    std::int64_t abandonedDocuments() const;

    // Passes on everything queued, ends the writer and finishes every output. Returns false
    // when an output failed, with error() saying what happened. Idempotent.
    bool finish();
    // The same, but what the outputs have not taken within patience is given up (abandon()).
    bool finish(std::chrono::milliseconds patience);
    // What the outputs said when they finished (whole lines), once finish() returned.
    const std::string& notes() const { return notes_; }
    bool failed() const;
    std::string error() const;

private:
    void writeQueued();

    Filters filters_;
    Outputs outputs_;

    mutable std::mutex lock_;
    std::condition_variable queueChanged_;
    std::condition_variable stopChanged_;
    std::deque<Document> queue_;
    bool finishing_ = false;
    bool finished_ = false;
    bool failed_ = false;
    std::atomic<bool> abandoned_{false};
    bool noWaiting_ = false;
    bool writerDone_ = false;
    std::string error_;
    std::size_t run_ = 0;
    bool anyRun_ = false;
    std::int64_t limit_ = 0;
    std::int64_t runDocuments_ = 0;
    std::int64_t totalDocuments_ = 0;
    std::int64_t abandonedDocuments_ = 0;
    int bodiesInView_ = 0;
    std::string notes_;
    std::thread writer_;
};

// The body count of a document as the library writes it: the number of "id" keys.
int countBodies(const char* text);

}  // namespace quorvel::host
