/*
 * Bytes given to write() gather in buffer_; once it holds kBufferSize or more, handOver() moves it
 * into queue_ for a writer thread, which passes emptied strings back through spare_. While that
 * thread runs, mutex_ guards the queue, the spares, closing_ and writeError_, and changed_ wakes
 * both sides. open() has to come first; commit() hands over the rest, joins the thread and only
 * then renames the file.
 */
#include "output_file.h"

namespace quorvel::host {
namespace {
constexpr std::size_t kBufferSize = 1 << 20;
// With four queued, one at the writer and one being filled, at most six buffers exist, as a new
// one is made only when spare_ is empty.
constexpr std::size_t kQueued = 4;  // full buffers waiting for the writer, at most
}  // namespace

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    // The thread is joined before the file is closed, since it writes through file_. Without a
    // thread or a file, both calls do nothing.
    std::string ignored;
    finishWriting(ignored);
    closeAndRemove();
    file_ = -1;
    temporary_.clear();
}

bool OutputFile::open(const std::string& path, std::string& error) {
    discard();
    path_ = path;
    if (!createTemporary(error)) return false;
    written_ = 0;
    writeError_ = 0;
    closing_ = false;
    buffer_.clear();
    // write() appends before it tests the size, so the extra 64 KiB spares a reallocation for
    // pieces up to that length.
    buffer_.reserve(kBufferSize + 65536);
    writer_ = std::thread([this] { writeQueued(); });
    return true;
}

// The writer thread: every queued buffer in order, until closing with nothing queued.
void OutputFile::writeQueued() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        std::string bytes = std::move(queue_.front());
        queue_.pop_front();
        // After a failure the remaining buffers are still taken and recycled but not written, so
        // writeError_ keeps the first code.
        const bool failed = writeError_ != 0;
        lock.unlock();
        const unsigned long written = failed ? 0 : writeOut(bytes);
        bytes.clear();
        lock.lock();
        if (written != 0) writeError_ = written;
        spare_.push_back(std::move(bytes));
        changed_.notify_all();
    }
}

// The buffer goes to the writer; filling goes on in a written one.
bool OutputFile::handOver(std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueued || writeError_ != 0; });
    if (writeError_ != 0) {
        error = "quorvel: cannot write " + path_ + ": " + errorText(writeError_);
        // discard() locks mutex_ again in finishWriting(), so holding it here would deadlock.
        lock.unlock();
        discard();
        return false;
    }
    queue_.push_back(std::move(buffer_));
    if (spare_.empty()) {
        buffer_ = std::string();
        buffer_.reserve(kBufferSize + 65536);
    } else {
        buffer_ = std::move(spare_.back());
        spare_.pop_back();
    }
    changed_.notify_all();
    return true;
}

// Waits for the writer to write everything queued and end; false with error if it failed.
bool OutputFile::finishWriting(std::string& error) {
    if (!writer_.joinable()) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
    queue_.clear();
    if (writeError_ != 0) {
        error = "quorvel: cannot write " + path_ + ": " + errorText(writeError_);
        return false;
    }
    return true;
}

bool OutputFile::write(std::string_view bytes, std::string& error) {
    if (file_ == -1) {
        error = "quorvel: cannot write " + path_ + ": the file is not open";
        return false;
    }
    buffer_.append(bytes);
    return buffer_.size() < kBufferSize || handOver(error);
}

bool OutputFile::commit(std::string& error) {
    if (file_ == -1) {
        error = "quorvel: cannot write " + path_ + ": the file is not open";
        return false;
    }
    if ((!buffer_.empty() && !handOver(error))) return false;
    if (!finishWriting(error)) {
        discard();
        return false;
    }
    if (const unsigned long failed = closeAndRename(); failed != 0) {
        error = "quorvel: cannot write " + path_ + ": " + errorText(failed);
        discard();
        return false;
    }
    // The renamed file is no longer temporary: with the name cleared, the destructor's discard()
    // removes nothing.
    temporary_.clear();
    return true;
}

}  // namespace quorvel::host
