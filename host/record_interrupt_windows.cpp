#include <windows.h>

#include <atomic>

#include "record_interrupt.h"

namespace quorvel::host {

namespace {

std::atomic<bool> interrupted{false};
std::atomic<bool> finished{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    interrupted.store(true);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The process ends when this returns (the system allows it about 5 s): the recording gets
    // that long to end its file.
    for (int waited = 0; waited < 4500 && !finished.load(); waited += 10) Sleep(10);
    return TRUE;
}

}  // namespace

RecordInterrupt::RecordInterrupt() {
    interrupted.store(false);
    finished.store(false);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

RecordInterrupt::~RecordInterrupt() {
    finished.store(true);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

bool RecordInterrupt::requested() const { return interrupted.load(); }

}  // namespace quorvel::host
