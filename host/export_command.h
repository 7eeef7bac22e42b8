// `quorvel export (--bvh DIR | --csv FILE) [--body ID] INPUT`: a recording or a stream of
// documents into formats that animation and analysis tools read.
#pragma once

#include <string>

namespace quorvel::host {

struct ExportOptions {
    std::string bvhDirectory;  // one BVH file per body, body-<id>.bvh
    std::string csvFile;
    std::string body;   // only this body id; empty: every body
    std::string input;  // "-": standard input
};

// 0 on success; 1 with a message naming the place when the input is bad, the body id is not in
// it or the output cannot be written; nothing is left under an output name then.
int runExport(const ExportOptions& options);

}  // namespace quorvel::host
