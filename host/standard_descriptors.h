// Descriptors 0, 1 and 2 open before the program opens anything: a program started with one of
// them closed would otherwise give that number to the first file it opens, and its messages
// (or the library's lines) would land in that file.
#pragma once

namespace quorvel::host {

// Opens the null device onto each of 0, 1 and 2 that is not open. false when one cannot be.
bool ensureStandardDescriptors();

}  // namespace quorvel::host
