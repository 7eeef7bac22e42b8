/*
 * Swaps four process-wide signal dispositions while a RecordInterrupt lives: two signals set a
 * flag that requested() polls, and two are ignored so that the failing write returns an error
 * instead. The earlier dispositions are kept in file-level variables, so two instances must not
 * overlap: the second would save the first one's handlers over the originals.
 */
#include <signal.h>

#include <atomic>

#include "record_interrupt.h"

namespace quorvel::host {

namespace {

std::atomic<bool> interrupted{false};
struct sigaction previousInt {};
struct sigaction previousTerm {};
struct sigaction previousPipe {};
struct sigaction previousFileSize {};

extern "C" void onRecordInterrupt(int) { interrupted.store(true); }

}  // namespace

RecordInterrupt::RecordInterrupt() {
    // A request left over from an earlier recording would otherwise end this one at once.
    interrupted.store(false);
    // The flags stay zero, without SA_RESTART, so a blocked write can return EINTR;
    // RecordOutput::write retries it.
    struct sigaction action {};
    action.sa_handler = onRecordInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe);
    sigaction(SIGXFSZ, &ignore, &previousFileSize);
}

RecordInterrupt::~RecordInterrupt() {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    sigaction(SIGXFSZ, &previousFileSize, nullptr);
}

bool RecordInterrupt::requested() const { return interrupted.load(); }

}  // namespace quorvel::host
