// The host's file names are UTF-8 on every platform (on Windows its arguments come from the wide
// command line). A std::string given to the standard library's file functions is taken in the
// code page there, which cannot hold every name, so names go through std::filesystem::path.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::host {

inline std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string textOf(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace quorvel::host
