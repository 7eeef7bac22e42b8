// The library's diagnostic lines, written as they happen: each line is flushed at once so that
// a host or a pipe sees it in order with the deliveries, and nothing is lost if the host dies.
#pragma once

#include <cstdio>

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void writeDiagnostic(std::FILE* stream, const char* format, ...);

// One finished line to standard output: how frame processing's lines leave the library.
void writeInformationLine(const char* line);
