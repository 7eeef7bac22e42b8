/*
 * Writes lines to a randomly named file beside the target and moves it over the target at the end.
 * open creates that file, write appends to it and counts whole lines in written_, and finish
 * flushes, closes and renames. The destructor calls finish if that has not happened and at least
 * one line was written; with no line it deletes the file. Standard output is not owned, so finish
 * and the destructor leave it alone.
 */
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "record_output.h"
#include "windows_text.h"

namespace quorvel::host {

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

bool RecordOutput::open(const std::string& path, std::string& error) {
    name_ = path == "-" ? "standard output" : path;
    path_ = path;
    if (path == "-") {
        handle_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
        return true;
    }
    // Beside the file, so that the rename stays on one volume.
    std::random_device random;
    // A draw of 42 gives .partial-0000002a, 17 characters and the terminator, so 32 is enough for
    // each 32-bit value.
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%08x", static_cast<unsigned>(random()));
    partial_ = path + suffix;
    // Other programs may read the file while it grows, but cannot open it for writing.
    HANDLE file = CreateFileW(widened(partial_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open the output file " + path + ": " + systemMessage(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    owned_ = true;
    return true;
}

RecordOutput::~RecordOutput() {
    if (!owned_) return;
    std::string ignored;
    if (written_ > 0) {
        // A destructor has no caller to hand the message to, so a failure here goes unreported.
        finish(ignored);
        return;
    }
    // Nothing recorded (the runtime failed first): the file that was there stays as it was.
    CloseHandle(handleOf(handle_));
    DeleteFileW(widened(partial_).c_str());
}

bool RecordOutput::write(std::string_view line, std::string& error) {
    std::size_t done = 0;
    while (done < line.size()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit length, so at most 1 GiB goes out per call and the loop writes
        // the rest.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(line.size() - done, 1u << 30));
        if (!WriteFile(handleOf(handle_), line.data() + done, chunk, &n, nullptr) || n == 0) {
            // Read before the cleanup calls, which can replace the last error.
            const DWORD reason = GetLastError();
            // After 300 bytes of whole lines and 40 of the next, the end of the file is set back
            // to 300. Standard output is left as it is, since written_ need not match its
            // position.
            if (done > 0 && owned_) {
                LARGE_INTEGER end;
                end.QuadPart = static_cast<LONGLONG>(written_);
                if (SetFilePointerEx(handleOf(handle_), end, nullptr, FILE_BEGIN))
                    SetEndOfFile(handleOf(handle_));
            }
            error = "cannot write " + name_ + ": " +
                    systemMessage(reason != ERROR_SUCCESS ? reason : ERROR_WRITE_FAULT);
            return false;
        }
        done += n;
    }
    written_ += line.size();
    return true;
}

bool RecordOutput::finish(std::string& error) {
    if (!owned_) return true;
    // Cleared before anything can fail, so that the destructor does not close or rename a second
    // time.
    owned_ = false;
    HANDLE file = handleOf(handle_);
    handle_ = -1;
    const bool flushed = FlushFileBuffers(file) != 0;
    const DWORD flushError = GetLastError();
    // The file must be closed before the rename: it was opened without delete sharing, so Windows
    // would refuse to move it while the handle is open.
    const bool closed = CloseHandle(file) != 0;
    const DWORD closeError = GetLastError();
    if (!flushed || !closed) {
        error = "cannot write " + name_ + ": " + systemMessage(flushed ? closeError : flushError);
    }
    // What was written is kept even then: whole lines only, put in the file's place.
    if (!MoveFileExW(widened(partial_).c_str(), widened(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD reason = GetLastError();
        // An earlier flush or close error remains the one reported; only the file's location is
        // added to it.
        if (flushed && closed) error = "cannot write " + name_ + ": " + systemMessage(reason);
        // Named, so that the frames can still be found.
        error += " (the recording is left in " + partial_ + ")";
        return false;
    }
    return flushed && closed;
}

}  // namespace quorvel::host
