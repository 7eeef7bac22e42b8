/*
 * Copies JSON text, dropping whitespace outside strings.
 */
#include "json_compact.h"

namespace quorvel::host {

std::string compactJson(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    JsonStringTracker strings;
    for (const char c : text) {
        // take comes first because it must see every character to follow the quotes.
        if (!strings.take(c) && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
        result.push_back(c);
    }
    return result;
}

}  // namespace quorvel::host
