// What the stress tests share: a watchdog that aborts a test that hangs, a fast looping
// recording of two people, a callback whose behaviour each cycle chooses, and checks of the
// delivered documents.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvel/quorvel.h"
#include "quorvel_sim.h"
#include "sensor_runtime.h"

// Aborts the process with a message naming the test if it is still running after `limit`:
// a deadlock then ends in a report rather than in CTest's time-out alone.
class Watchdog {
public:
    Watchdog(std::string name, std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// How the callback behaves in the current cycle.
enum class CallbackMode {
    quick,       // keeps the document and returns
    slow,        // sleeps inside the callback before returning
    endsItself,  // calls endBodyTracking from inside after a few deliveries
};

// State the callback shares with the test's thread. One run at a time, so plain globals.
struct CycleProbe {
    std::atomic<CallbackMode> mode{CallbackMode::quick};
    std::atomic<int> slowMicroseconds{0};
    std::atomic<int> endAfter{1};  // endsItself: deliveries before the callback ends the run

    // Set by the test's thread: true from before beginBodyTracking until its end returned.
    std::atomic<bool> runOpen{false};
    std::atomic<bool> endedFromInside{false};
    std::atomic<bool> inCallback{false};
    std::atomic<int> deliveriesThisCycle{0};

    // Findings, counted over the whole test.
    std::atomic<int> afterEnd{0};        // callbacks that ran after endBodyTracking returned
    std::atomic<int> afterInsideEnd{0};  // callbacks after the callback itself ended the run
    std::atomic<long> deliveries{0};

    // The first few documents of each cycle, for a full check on the test's thread.
    std::mutex keptLock;
    std::vector<std::string> kept;

    static CycleProbe& instance();
    static void callback(char* document);

    // Before beginBodyTracking.
    void startCycle(CallbackMode cycleMode, int slowUs, int insideAfter);
};

// A recording of `frames` frames, one every `stepMs` milliseconds, with two people in view;
// loaded for the next run, real-time pacing, looping.
void loadFastTwoPersonLoop(int frames, double stepMs);

// Checks one document strictly: valid JSON with the keys and counts of the format, and two
// bodies with ids 101 and 102. Returns an empty string when it is right, else what is wrong.
std::string documentProblem(const std::string& text);

// Waits until the flag is set or the counter reaches `atLeast`; false after 20 s without.
bool waitFor(const std::atomic<bool>& flag);
bool waitFor(const std::atomic<int>& counter, int atLeast);

// A pause of a few microseconds to a few milliseconds, mostly short.
std::chrono::microseconds randomPause(std::mt19937& random);

class StressTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Checks the documents kept so far and forgets them; returns how many were checked.
    int checkKeptDocuments();

    std::mt19937 random_{20261220u};
    long documentsChecked_ = 0;
    std::unique_ptr<Watchdog> watchdog_;
};
