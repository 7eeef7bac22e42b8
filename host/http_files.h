// The HTTP part of `quorvel serve`: the viewer's files from one folder, /settings.json, and
// nothing else (no path outside the folder, no method but GET). Independent of the server
// that carries it, so that what is served can be checked on its own.
#pragma once

#include <string>

namespace quorvel::host {

struct HttpFilesOptions {
    std::string folder;               // where the viewer's files are; empty: none served
    std::string settingsJson = "{}";  // served as /settings.json: how the documents are made
    std::string streamPath = "/stream";
};

struct HttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    bool noCache = false;  // files and settings may change between runs
    bool getOnly = false;  // 405: say which method is allowed
};

// The reply to a request of method (e.g. "GET") for target (path and query).
HttpReply httpFileReply(const std::string& method, const std::string& target,
                        const HttpFilesOptions& options);

// A request path naming a file inside the folder: plain names, no dot segments.
bool isServablePath(const std::string& path);

}  // namespace quorvel::host
