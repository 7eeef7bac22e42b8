// Where delivered documents go. The library's worker hands each document to deliver(), which
// copies it into a queue and returns; a writer thread writes the queue in order and passes each
// document, also in order, to the observers (the stream server, the OSC sender). The queue is
// bounded: when the output is slower than the library, deliver() waits for room rather than
// dropping a document (the worker is paused, never the host's own thread).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::host {

// Called on the writer thread with each document as delivered; must not wait for long.
using DocumentObserver = std::function<void(const std::string& document)>;

class DocumentSink {
 public:
  // Writes to fd (not closed here; -1: documents are written nowhere); name says where in
  // messages, e.g. "standard output".
  DocumentSink(int fd, std::string name, bool ndjson,
               std::vector<DocumentObserver> observers = {});
  DocumentSink(const DocumentSink&) = delete;
  DocumentSink& operator=(const DocumentSink&) = delete;
  ~DocumentSink();

  // Starts counting a new run; limit 0 means no limit on its documents.
  void beginRun(std::int64_t limit);
  // Called on the library's worker with a document valid only during the call. Documents past
  // the run's limit, or after a write error, are not written.
  void deliver(const char* text);

  // Waits up to timeoutMs for the run's limit to be reached or for a write error; true if either
  // happened.
  bool waitStop(int timeoutMs);
  std::int64_t runDocuments() const;
  std::int64_t totalDocuments() const;
  // Bodies in the last document written.
  int bodiesInView() const;

  // Writes everything queued and ends the writer. Returns false on a write error, with
  // error() saying what happened.
  bool finish();
  bool failed() const;
  std::string error() const;

 private:
  void writeQueued();
  // 0, or the errno of the failed write.

  const int fd_;
  const std::string name_;
  const bool ndjson_;
  const std::vector<DocumentObserver> observers_;

  mutable std::mutex lock_;
  std::condition_variable queueChanged_;
  std::condition_variable stopChanged_;
  std::deque<std::string> queue_;
  bool finishing_ = false;
  bool failed_ = false;
  std::string error_;
  std::int64_t limit_ = 0;
  std::int64_t runDocuments_ = 0;
  std::int64_t totalDocuments_ = 0;
  int bodiesInView_ = 0;
  std::thread writer_;
};

// The body count of a document as the library writes it: the number of "id" keys.
int countBodies(const char* text);

}  // namespace quorvel::host
