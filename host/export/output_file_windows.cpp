// The temporary file through the Windows API: a new file beside the name (UTF-8 names widened),
// FlushFileBuffers, then MoveFileExW over the name, written through to the disk.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "output_file.h"
#include "windows_text.h"

namespace quorvel::host {
namespace {

// file_ keeps the handle as an integer, which spares the header windows.h. INVALID_HANDLE_VALUE is
// -1, the same value that marks no open file.
HANDLE handleOf(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

bool OutputFile::createTemporary(std::string& error) {
    std::random_device random;
    // Starting from this code lets the first attempt run; a failure for another reason, such as a
    // missing folder, ends the loop at once.
    DWORD reason = ERROR_FILE_EXISTS;
    // Another name when one is taken (a file left by a run that was killed).
    for (int attempt = 0; attempt < 16 && reason == ERROR_FILE_EXISTS; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".partial-%08x", static_cast<unsigned>(random()));
        const std::string name = path_ + suffix;
        // CREATE_NEW fails when the name exists, so a file already there is not overwritten.
        // Others may read the file meanwhile, but not rename or delete it.
        HANDLE file = CreateFileW(widened(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            file_ = reinterpret_cast<std::intptr_t>(file);
            temporary_ = name;
            return true;
        }
        reason = GetLastError();
    }
    error = "quorvel: cannot create " + path_ + ": " + systemMessage(reason);
    return false;
}

unsigned long OutputFile::writeOut(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        // WriteFile takes a 32-bit count, so larger buffers go in pieces of at most 1 GiB: 2.5 GiB
        // takes three calls if each writes its whole piece.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!WriteFile(handleOf(file_), bytes.data() + done, chunk, &n, nullptr)) {
            const DWORD reason = GetLastError();
            return reason != ERROR_SUCCESS ? reason : ERROR_WRITE_FAULT;
        }
        // Without progress the loop would not end, and returning 0 would mean success.
        if (n == 0) return ERROR_WRITE_FAULT;
        done += n;
    }
    written_ += static_cast<long long>(bytes.size());
    return 0;
}

unsigned long OutputFile::closeAndRename() {
    HANDLE file = handleOf(file_);
    if (!FlushFileBuffers(file)) return GetLastError();
    file_ = -1;
    // The handle was opened without FILE_SHARE_DELETE, so the move below would fail while it is
    // open. file_ is already -1, which keeps discard() from closing it twice.
    if (!CloseHandle(file)) return GetLastError();
    if (!MoveFileExW(widened(temporary_).c_str(), widened(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return GetLastError();
    }
    return 0;
}

void OutputFile::closeAndRemove() {
    if (file_ != -1) CloseHandle(handleOf(file_));
    file_ = -1;
    if (!temporary_.empty()) DeleteFileW(widened(temporary_).c_str());
}

std::string OutputFile::errorText(unsigned long code) { return systemMessage(code); }

}  // namespace quorvel::host
