/*
 * Answers one HTTP request from its method and target alone. The checks run in order: method,
 * stream path, settings, then files, so an earlier match hides a file of the same name. A file is
 * opened only after isServablePath has accepted its path, and a refused path gets the same 404 as
 * a missing file.
 */
#include "http_files.h"

#include <fstream>
#include <sstream>

#include "utf8_path.h"

namespace quorvel::host {

namespace {

const char* contentType(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // The dot is kept and case matters, so ".HTML" falls through to the generic type.
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".js" || extension == ".mjs") return "text/javascript; charset=utf-8";
    if (extension == ".css") return "text/css; charset=utf-8";
    if (extension == ".json") return "application/json";
    if (extension == ".png") return "image/png";
    if (extension == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

HttpReply plain(int status, const std::string& text) {
    HttpReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = text + "\n";
    return reply;
}

}  // namespace

// Accepts "/js/app.js"; refuses "/", "/js/", "/a//b" and "/../a". Nothing is percent-decoded, so a
// "%" is refused like other characters outside the plain set.
bool isServablePath(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    bool segmentStart = true;
    for (std::size_t at = 1; at < path.size(); ++at) {
        const char c = path[at];
        if (c == '/') {
            if (segmentStart) return false;  // empty segment
            segmentStart = true;
            continue;
        }
        const bool plainCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                    (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plainCharacter || (segmentStart && c == '.')) return false;
        segmentStart = false;
    }
    // Still at a segment start means the path ended in a slash.
    return !segmentStart;
}

HttpReply httpFileReply(const std::string& method, const std::string& target,
                        const HttpFilesOptions& options) {
    if (method != "GET") {
        HttpReply reply = plain(405, "only GET is served here");
        reply.getOnly = true;
        return reply;
    }
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == options.streamPath) return plain(426, "a WebSocket endpoint");
    if (path == "/settings.json") {
        HttpReply reply;
        reply.contentType = "application/json";
        reply.noCache = true;
        reply.body = options.settingsJson;
        return reply;
    }
    // Must come before the check, which refuses a bare "/".
    if (path == "/") path = "/index.html";
    if (options.folder.empty() || !isServablePath(path)) return plain(404, "not found");
    // An accepted path begins with "/", so the folder needs no trailing separator.
    std::ifstream file(pathOf(options.folder + path), std::ios::binary);
    std::ostringstream contents;
    if (!file || !(contents << file.rdbuf())) return plain(404, "not found");
    HttpReply reply;
    reply.contentType = contentType(path);
    reply.noCache = true;
    reply.body = std::move(contents).str();
    return reply;
}

}  // namespace quorvel::host
