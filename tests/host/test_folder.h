// A fresh folder of a test's own, removed with it, and files in it by UTF-8 name (on Windows
// the names go through their wide form, as the host's do).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "utf8_path.h"

namespace quorvel::test {

using host::pathOf;
using host::textOf;

struct Folder {
    std::filesystem::path path;
    explicit Folder(const std::string& prefix = "quorvel-files-") {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return textOf(path / pathOf(name)); }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            found.push_back(textOf(entry.path().filename()));
        std::sort(found.begin(), found.end());
        return found;
    }
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(pathOf(path), std::ios::binary) << bytes;
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace quorvel::test
