/*
 * Carries documents from the delivering thread through a bounded queue to one writer thread, which
 * runs the filters and then the outputs on them. One mutex guards the queue, the counters and the
 * flags, and is released while filters and outputs work. queueChanged_ signals room, work or
 * shutdown; stopChanged_ wakes waitStop() and the finish() that has a time limit. open() has to
 * come before deliveries, since nothing empties the queue until the writer runs.
 */
#include "document_pipeline.h"

#include <cstring>

namespace quorvel::host {

namespace {

// About 10 MB of pretty documents at most.
constexpr std::size_t queueCapacity = 1024;

}  // namespace

int countBodies(const char* text) {
    int count = 0;
    // Stepping 5 characters skips the key just matched. {"id":1},{"id":2} gives 2, while a key
    // with a space before its colon is not counted.
    for (const char* at = std::strstr(text, "\"id\":"); at != nullptr;
         at = std::strstr(at + 5, "\"id\":")) {
        ++count;
    }
    return count;
}

DocumentPipeline::DocumentPipeline(Filters filters, Outputs outputs)
    : filters_(std::move(filters)), outputs_(std::move(outputs)) {}

DocumentPipeline::~DocumentPipeline() {
    finish();
    while (!outputs_.empty()) outputs_.pop_back();
    while (!filters_.empty()) filters_.pop_back();
}

bool DocumentPipeline::open(std::string& error) {
    for (const auto& output : outputs_) {
        if (!output->open(error)) return false;
    }
    writer_ = std::thread(&DocumentPipeline::writeQueued, this);
    return true;
}

void DocumentPipeline::beginRun(std::int64_t limit) {
    std::lock_guard guard(lock_);
    // The first run keeps index 0 and the second gets 1; totalDocuments_ goes on growing across
    // runs.
    if (anyRun_) ++run_;
    anyRun_ = true;
    limit_ = limit;
    runDocuments_ = 0;
}

void DocumentPipeline::deliver(const char* text) {
    // Counting and copying need no lock, and the copy outlives the caller's text.
    const int bodies = countBodies(text);
    std::string copy(text);
    std::unique_lock guard(lock_);
    queueChanged_.wait(guard, [&] {
        return queue_.size() < queueCapacity || failed_ || abandoned_ || noWaiting_;
    });
    // The wait can end with the queue still full, after stopWaiting() for example, so room is
    // tested again. With a limit of 3, the fourth document is dropped here.
    if (failed_ || abandoned_ || queue_.size() >= queueCapacity ||
        (limit_ > 0 && runDocuments_ >= limit_)) {
        return;
    }
    queue_.emplace_back(std::move(copy), run_);
    ++runDocuments_;
    ++totalDocuments_;
    bodiesInView_ = bodies;
    const bool limitReached = limit_ > 0 && runDocuments_ >= limit_;
    // Woken after the lock is let go, so that the writer does not wake only to wait for it.
    guard.unlock();
    if (limitReached) stopChanged_.notify_all();
    queueChanged_.notify_all();
}

bool DocumentPipeline::waitStop(int timeoutMs) {
    std::unique_lock guard(lock_);
    return stopChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return failed_ || (limit_ > 0 && runDocuments_ >= limit_);
    });
}

std::int64_t DocumentPipeline::runDocuments() const {
    std::lock_guard guard(lock_);
    return runDocuments_;
}

std::int64_t DocumentPipeline::totalDocuments() const {
    std::lock_guard guard(lock_);
    return totalDocuments_;
}

int DocumentPipeline::bodiesInView() const {
    std::lock_guard guard(lock_);
    return bodiesInView_;
}

void DocumentPipeline::stopWaiting() {
    std::lock_guard guard(lock_);
    noWaiting_ = true;
    queueChanged_.notify_all();
}

void DocumentPipeline::abandon() {
    {
        std::lock_guard guard(lock_);
        if (abandoned_) return;
        abandoned_ = true;
        queueChanged_.notify_all();
    }
    // Told outside the lock, since the writer needs it to leave its loop.
    for (const auto& output : outputs_) output->abandon();
}

std::int64_t DocumentPipeline::abandonedDocuments() const {
    std::lock_guard guard(lock_);
    return abandonedDocuments_;
}

bool DocumentPipeline::finish(std::chrono::milliseconds patience) {
    {
        std::unique_lock guard(lock_);
        finishing_ = true;
        queueChanged_.notify_all();
        // If the writer was never started, nobody sets writerDone_ and waiting would only use up
        // the patience.
        if (!writer_.joinable() ||
            stopChanged_.wait_for(guard, patience, [&] { return writerDone_; })) {
            // finish() locks lock_ itself, and std::mutex is not recursive.
            guard.unlock();
            return finish();
        }
    }
    abandon();
    return finish();
}

bool DocumentPipeline::finish() {
    {
        std::lock_guard guard(lock_);
        if (finished_) return !failed_;
        finishing_ = true;
        queueChanged_.notify_all();
    }
    // Joined without the lock, which the writer needs in order to return. Only then are the
    // outputs finished, so no write can overlap.
    if (writer_.joinable()) writer_.join();
    std::string problem;
    for (const auto& output : outputs_) {
        notes_ += output->finish();
        if (problem.empty()) problem = output->failure();
    }
    std::lock_guard guard(lock_);
    finished_ = true;
    // An error the writer already recorded stays; a failure found while finishing counts only if
    // there was none.
    if (!failed_ && !problem.empty()) {
        failed_ = true;
        error_ = problem;
    }
    return !failed_;
}

bool DocumentPipeline::failed() const {
    std::lock_guard guard(lock_);
    return failed_;
}

std::string DocumentPipeline::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

void DocumentPipeline::writeQueued() {
    std::unique_lock guard(lock_);
    // Declared after guard and so destroyed before it, which keeps the lock held while the flag is
    // set.
    struct Done {
        DocumentPipeline& pipeline;
        ~Done() {
            pipeline.writerDone_ = true;
            pipeline.stopChanged_.notify_all();
        }
    } done{*this};  // lock_ is held whenever the writer returns
    std::deque<Document> taken;
    for (;;) {
        queueChanged_.wait(guard, [&] { return !queue_.empty() || finishing_ || abandoned_; });
        if (abandoned_) {
            abandonedDocuments_ += static_cast<std::int64_t>(queue_.size());
            queue_.clear();
            queueChanged_.notify_all();
            return;
        }
        if (queue_.empty()) return;  // finishing, and everything is passed on
        // Emptied first, or the swap would put the previous batch back in the queue. After it the
        // queue has room for 1024 more, so the two can hold 2048 documents together.
        taken.clear();
        taken.swap(queue_);
        queueChanged_.notify_all();
        guard.unlock();
        for (Document& document : taken) {
            for (const auto& filter : filters_) filter->apply(document);
            for (const auto& output : outputs_) output->write(document);
        }
        std::string problem;
        for (const auto& output : outputs_) {
            output->flush();
            if (problem.empty()) problem = output->failure();
        }
        guard.lock();
        if (!problem.empty()) {
            failed_ = true;
            error_ = problem;
            queue_.clear();
            queueChanged_.notify_all();
            stopChanged_.notify_all();
            return;
        }
    }
}

}  // namespace quorvel::host
