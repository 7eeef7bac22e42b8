// One JSON text on one line: whitespace outside strings removed, everything else (numbers,
// strings, key order) kept exactly as written.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::host {

std::string compactJson(std::string_view text);

}  // namespace quorvel::host
