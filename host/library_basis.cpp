#include "library_basis.h"

#include <mutex>

namespace quorvel::host {
namespace {

constexpr char kBasisLine[] = "Root bone XZ basis set (meters) - X: ";

std::mutex lock;
std::string basisJson;
std::uint64_t basisVersion = 0;

// The text of a number as the library printed it (%f), or empty if it is not one.
std::string numberAt(const std::string& text, std::size_t& at) {
    const std::size_t start = at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
    std::string number = text.substr(start, at - start);
    if (number.find_first_of("0123456789") == std::string::npos) return {};
    if (number.front() == '+') number.erase(0, 1);
    return number;
}

}  // namespace

void noteLibraryLines(const std::string& lines) {
    // The last basis line of the chunk counts (a new run sets it again).
    const std::size_t found = lines.rfind(kBasisLine);
    if (found == std::string::npos) return;
    std::size_t at = found + sizeof kBasisLine - 1;
    const std::string x = numberAt(lines, at);
    const std::string separator = ", Z: ";
    if (x.empty() || lines.compare(at, separator.size(), separator) != 0) return;
    at += separator.size();
    const std::string z = numberAt(lines, at);
    // A basis that is not a number (a floor plane of zeros in world space) places nothing.
    if (z.empty()) return;
    std::lock_guard<std::mutex> hold(lock);
    basisJson = "{\"x\":" + x + ",\"z\":" + z + "}";
    ++basisVersion;
}

std::string libraryBasisJson(std::uint64_t& version) {
    std::lock_guard<std::mutex> hold(lock);
    version = basisVersion;
    return basisJson;
}

}  // namespace quorvel::host
