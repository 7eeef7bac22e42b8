/*
 * Copies delivered documents into a bounded queue that a writer thread empties in batches, handing
 * each document to the observers and then writing the batch to a file descriptor. The constructor
 * starts the writer; finish(), which the destructor also calls, lets it drain the queue and joins
 * it. lock_ guards the queue, counters and flags but is released during observers and writes. A
 * write error ends the writer for good.
 */
#include "document_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "json_compact.h"
#include "write_all.h"

namespace quorvel::host {

namespace {

// About 10 MB of pretty documents at most.
constexpr std::size_t queueCapacity = 1024;

}  // namespace

int countBodies(const char* text) {
  int count = 0;
  // The search resumes just past the 5 characters it matched; text without the key gives 0.
  for (const char* at = std::strstr(text, "\"id\":"); at != nullptr;
       at = std::strstr(at + 5, "\"id\":")) {
    ++count;
  }
  return count;
}

DocumentSink::DocumentSink(int fd, std::string name, bool ndjson,
                           std::vector<DocumentObserver> observers)
    : fd_(fd), name_(std::move(name)), ndjson_(ndjson), observers_(std::move(observers)) {
  // Started in the body, once the members the thread reads are initialised.
  writer_ = std::thread(&DocumentSink::writeQueued, this);
}

DocumentSink::~DocumentSink() { finish(); }

void DocumentSink::beginRun(std::int64_t limit) {
  std::lock_guard guard(lock_);
  limit_ = limit;
  runDocuments_ = 0;
}

void DocumentSink::deliver(const char* text) {
  const int bodies = countBodies(text);
  std::string copy(text);
  std::unique_lock guard(lock_);
  // A failed writer makes no more room, so failed_ has to end the wait too.
  queueChanged_.wait(guard, [&] { return queue_.size() < queueCapacity || failed_; });
  if (failed_ || (limit_ > 0 && runDocuments_ >= limit_)) return;
  queue_.push_back(std::move(copy));
  ++runDocuments_;
  ++totalDocuments_;
  bodiesInView_ = bodies;
  // With a limit of 2, the second document wakes waitStop() and a third returns above, uncounted.
  if (limit_ > 0 && runDocuments_ >= limit_) stopChanged_.notify_all();
  queueChanged_.notify_all();
}

bool DocumentSink::waitStop(int timeoutMs) {
  std::unique_lock guard(lock_);
  return stopChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    return failed_ || (limit_ > 0 && runDocuments_ >= limit_);
  });
}

std::int64_t DocumentSink::runDocuments() const {
  std::lock_guard guard(lock_);
  return runDocuments_;
}

std::int64_t DocumentSink::totalDocuments() const {
  std::lock_guard guard(lock_);
  return totalDocuments_;
}

int DocumentSink::bodiesInView() const {
  std::lock_guard guard(lock_);
  return bodiesInView_;
}

bool DocumentSink::finish() {
  {
    std::lock_guard guard(lock_);
    finishing_ = true;
    queueChanged_.notify_all();
  }
  if (writer_.joinable()) writer_.join();
  // failed() takes lock_ again, so the scope above must have closed.
  return !failed();
}

bool DocumentSink::failed() const {
  std::lock_guard guard(lock_);
  return failed_;
}

std::string DocumentSink::error() const {
  std::lock_guard guard(lock_);
  return error_;
}

void DocumentSink::writeQueued() {
  std::unique_lock guard(lock_);
  std::string batch;
  for (;;) {
    queueChanged_.wait(guard, [&] { return !queue_.empty() || finishing_; });
    if (queue_.empty()) return;  // finishing, and everything is written
    std::deque<std::string> taken;
    // Taking the whole queue frees all its room and lets one write cover many documents.
    taken.swap(queue_);
    queueChanged_.notify_all();
    guard.unlock();
    batch.clear();
    for (const std::string& document : taken) {
      for (const DocumentObserver& observer : observers_) observer(document);
      // Without a descriptor the observers still get each document; only the batch stays empty.
      if (fd_ < 0) continue;
      if (ndjson_) {
        batch += compactJson(document);
        batch += '\n';
      } else {
        batch += document;
      }
    }
    const int problem = fd_ < 0 ? 0 : writeAll(fd_, batch);
    guard.lock();
    if (problem != 0) {
      failed_ = true;
      error_ = "cannot write documents to " + name_ + ": " + std::strerror(problem);
      // A deliver() waiting for room wakes, sees failed_ and returns without queueing.
      queue_.clear();
      queueChanged_.notify_all();
      stopChanged_.notify_all();
      return;
    }
  }
}


}  // namespace quorvel::host
