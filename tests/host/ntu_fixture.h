// Builds NTU RGB+D .skeleton text for tests: every value derived from the body, frame and
// joint, so that a test can say what each converted number must be.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct NtuBody {
    std::uint64_t id = 72057594037931101ull;
    int handLeft = 2;
    int handRight = 3;
    float footY = -0.9f;  // y of both foot joints
    int footState = 2;
};

inline float ntuX(int frame, int body, int k) { return 0.01f * k + 0.1f * body + 0.001f * frame; }
inline float ntuY(int frame, int body, int k) {
    return 0.5f - 0.02f * k + 0.001f * frame + 0.1f * body;
}
inline float ntuZ(int, int body, int k) { return 2.5f + 0.003f * k + body; }
// The file's orientation order is w, x, y, z.
inline float ntuW(int k) { return 0.1f + 0.001f * k; }
inline float ntuQx(int k) { return 0.2f + 0.001f * k; }
inline float ntuQy(int k) { return -0.3f - 0.001f * k; }
inline float ntuQz(int k) { return 0.4f + 0.001f * k; }
inline int ntuState(int k) { return k % 3; }

inline std::string ntuSkeleton(const std::vector<std::vector<NtuBody>>& frames) {
    std::string text = std::to_string(frames.size()) + "\n";
    char line[256];
    for (std::size_t f = 0; f < frames.size(); ++f) {
        text += std::to_string(frames[f].size()) + "\n";
        for (std::size_t b = 0; b < frames[f].size(); ++b) {
            const NtuBody& body = frames[f][b];
            std::snprintf(line, sizeof line, "%llu 0 1 %d 1 %d 0 0.01 -0.02 2\n25\n",
                          static_cast<unsigned long long>(body.id), body.handLeft, body.handRight);
            text += line;
            for (int k = 0; k < 25; ++k) {
                const int fi = static_cast<int>(f), bi = static_cast<int>(b);
                const bool foot = k == 15 || k == 19;
                std::snprintf(line, sizeof line,
                              "%.7g %.7g %.7g 250.5 200.25 960.1 540.2 %.7g %.7g %.7g %.7g %d\n",
                              ntuX(fi, bi, k), foot ? body.footY : ntuY(fi, bi, k), ntuZ(fi, bi, k),
                              ntuW(k), ntuQx(k), ntuQy(k), ntuQz(k),
                              foot ? body.footState : ntuState(k));
                text += line;
            }
        }
    }
    return text;
}
