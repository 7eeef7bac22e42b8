// Reading JSON text as characters, without parsing it: compactJson puts one JSON text on one
// line (whitespace outside strings removed, everything else, numbers, strings, key order, kept
// exactly as written); JsonStringTracker tells string contents from structure.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::host {

std::string compactJson(std::string_view text);

// Follows a JSON text one character at a time to tell what is inside a string (where braces
// and whitespace are just text) from the structure around it.
class JsonStringTracker {
public:
    // True if c belongs to a string: its opening or closing quote or anything between them.
    bool take(char c) {
        if (inString_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
            }
            return true;
        }
        if (c == '"') inString_ = true;
        return inString_;
    }
    // True between a string's opening quote and its closing one.
    bool insideString() const { return inString_; }

private:
    bool inString_ = false;
    bool escaped_ = false;
};

}  // namespace quorvel::host
