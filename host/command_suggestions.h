// After a usage error: the nearest command or option to a misspelt one, and the commands there
// are when a word given as a command is none of them.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quorvel::host {

// Lines for standard error (each ending in "\n"), empty when nothing comes close.
std::string suggestionsFor(CLI::App& app, const std::vector<std::string>& arguments);

// The edit distance (insertions, deletions, substitutions) between two words.
std::size_t editDistance(const std::string& one, const std::string& other);

}  // namespace quorvel::host
