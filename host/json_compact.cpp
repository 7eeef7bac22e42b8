#include "json_compact.h"

namespace quorvel::host {

std::string compactJson(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            result.push_back(c);
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '"') inString = true;
        result.push_back(c);
    }
    return result;
}

}  // namespace quorvel::host
