// A stand-in for the library with the same four exports (or, built with
// FAKE_QUORVEL_WITHOUT_END_BODY_TRACKING, one missing), over no sensor runtime at all: it lets
// the host's failure paths be tested without the simulator. beginBodyTracking returns the code
// in FAKE_QUORVEL_BEGIN_RESULT (hex) when that is set; otherwise it delivers one fixed document
// after another on a thread of its own until tracking ends.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#define FAKE_EXPORT __attribute__((visibility("default")))

namespace {

std::atomic<bool> running{false};
std::thread worker;
char document[] =
    "{\n\"floorClipPlane\": {\"x\":0.000,\"y\":1.000,\"z\":0.000,\"w\":0.900}, "
    "\"cameraHeight\": 0.900,\n\"frame\": 0,\n\"bodies\": [\n]\n}\n";

}  // namespace

FAKE_EXPORT std::int32_t openSensor(char, char, char) {
    std::printf("fake sensor opened\n");
    std::fflush(stdout);
    return 0;
}

FAKE_EXPORT std::int32_t beginBodyTracking(void (*callback)(char*)) {
    if (const char* result = std::getenv("FAKE_QUORVEL_BEGIN_RESULT")) {
        return static_cast<std::int32_t>(std::strtoul(result, nullptr, 16));
    }
    running = true;
    worker = std::thread([callback] {
        while (running) callback(document);
    });
    return 0;
}

#ifndef FAKE_QUORVEL_WITHOUT_END_BODY_TRACKING
FAKE_EXPORT void endBodyTracking() {
    running = false;
    if (worker.joinable()) worker.join();
}
#endif

FAKE_EXPORT std::int32_t closeSensor() {
    running = false;
    if (worker.joinable()) worker.join();
    return 900;
}
