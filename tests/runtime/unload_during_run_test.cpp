// A host that unloads the library (FreeLibrary, dlclose) while a run is active, which no host
// should do: the call returns (no deadlock under the loader lock) and nothing crashes, then or
// when the process exits. On Windows the library holds itself loaded for the length of a run,
// so the run goes on; on Linux unloading ends the run and closes the sensor, as exiting does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "quorvel_sim.h"
#include "recording_builder.h"
#include "runtime_test_support.h"

namespace {

std::atomic<int> deliveries{0};
void count(char*) { deliveries.fetch_add(1); }

// Ends the process when a step hangs, so that a deadlock fails the test rather than CTest's
// time-out alone.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
                  std::fprintf(stderr, "unload test: hung\n");
#if defined(_WIN32)
                  // Not ExitProcess: it would wait for the loader lock that the hung call holds.
                  TerminateProcess(GetCurrentProcess(), 3);
#endif
                  std::_Exit(3);
              }
          }) {
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;
};

bool waitForDeliveries(int atLeast) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (deliveries.load() < atLeast && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return deliveries.load() >= atLeast;
}

#if defined(_WIN32)
using Module = HMODULE;
Module load(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* find(Module module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}
void unload(Module module) { FreeLibrary(module); }
bool stillLoaded(const std::string&) { return GetModuleHandleA("Quorvel_x64.dll") != nullptr; }
#else
using Module = void*;
Module load(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find(Module module, const char* name) { return dlsym(module, name); }
void unload(Module module) { dlclose(module); }
bool stillLoaded(const std::string& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module != nullptr;
}
#endif

TEST(UnloadDuringRun, NeitherDeadlocksNorCrashes) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer takes over atexit(): what the library registers runs at process exit,
    // not when the library is unloaded, so the run would outlive the unloaded code.
    GTEST_SKIP() << "unloading is not checked under ThreadSanitizer (its atexit runs at exit)";
#endif
    Watchdog watchdog;
    RecordedFrame frame;
    frame.bodies = {standingBody(7)};
    ASSERT_EQ(quorvelSimLoad(writeRecording({frame, frame}).c_str()), 0);
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    quorvelSimSetLoop(1);

    const std::string path = besideTest(runtimeFileName("Quorvel_x64"));
    Module library = load(path);
    ASSERT_NE(library, nullptr);
    const auto openSensor =
        reinterpret_cast<std::int32_t (*)(char, char, char)>(find(library, "_Z10openSensorccc"));
    const auto begin = reinterpret_cast<std::int32_t (*)(void (*)(char*))>(
        find(library, "_Z17beginBodyTrackingPFvPcE"));
    ASSERT_NE(openSensor, nullptr);
    ASSERT_NE(begin, nullptr);
    ASSERT_EQ(openSensor('\0', 'T', 'C'), 0);
    ASSERT_EQ(begin(&count), 0);
    ASSERT_TRUE(waitForDeliveries(3));

    unload(library);  // returns: nothing waits under the loader lock

#if defined(_WIN32)
    EXPECT_TRUE(stillLoaded(path)) << "the run holds the library";
    const int before = deliveries.load();
    EXPECT_TRUE(waitForDeliveries(before + 3)) << "the run goes on in the held library";
    // The process then exits with the run active: the library neither waits for its (ended)
    // worker nor calls the runtime from its detach.
#else
    EXPECT_FALSE(stillLoaded(path));
    // The worker was joined, the reader and the sensor released: no delivery can follow.
    EXPECT_EQ(quorvelSimLiveObjects(), 0) << "the run was ended and the sensor closed";
    EXPECT_EQ(quorvelSimReleaseErrors(), 0);
#endif
}

}  // namespace
