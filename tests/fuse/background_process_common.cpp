// BackgroundProcess on every platform: what needs nothing of the platform's.
#include <chrono>
#include <string>
#include <thread>

#include "background_process.h"

bool BackgroundProcess::waitForError(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (err().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
