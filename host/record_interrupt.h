// Ctrl-C while `quorvel record` runs ends the recording cleanly: the handler only raises a
// flag, which the recording loop reads between frames, so that the file ends with a whole line.
// A closed output or a file size limit is made a write error, not the end of the process.
//   POSIX (record_interrupt_posix.cpp): SIGINT and SIGTERM.
//   Windows (record_interrupt_windows.cpp): the console's control events; for closing the
//   console, logging off or shutting down, after which the system ends the process, the handler
//   waits until the recording has put its file in place.
#pragma once

namespace quorvel::host {

class RecordInterrupt {
public:
    RecordInterrupt();   // installs the handlers
    ~RecordInterrupt();  // restores what was there (declare it before the output it protects)
    RecordInterrupt(const RecordInterrupt&) = delete;
    RecordInterrupt& operator=(const RecordInterrupt&) = delete;

    bool requested() const;
};

}  // namespace quorvel::host
