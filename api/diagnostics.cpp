/*
 * Writes text through C stdio and flushes before returning; adds no newline and ignores a failed
 * write.
 */
#include "diagnostics.h"

#include <cstdarg>

void writeDiagnostic(std::FILE* stream, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    std::fflush(stream);
}

void writeInformationLine(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}
