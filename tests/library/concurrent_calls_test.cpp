// Host threads calling the four functions at the same time. Out of the calling contract, but
// the calls are serialised: no hang, no second join of the one worker, nothing leaked.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "library_fixture.h"

namespace {

struct Race {
    const char* name;
    std::function<void()> first;
    std::function<void()> second;
};

void PrintTo(const Race& race, std::ostream* os) { *os << race.name; }

// Lets the two threads make their calls at the same moment: each spins until both are there.
// Not std::latch: mingw-w64's libstdc++ (GCC 12, which has no futex to wait on) can lose its
// wake-up, since a waiter reads the count before it takes the lock it sleeps under and the last
// arrival signals without that lock; under Wine one thread was then left in latch::wait for
// ever, long after the other had ended the run.
class StartGate {
public:
    explicit StartGate(int threads) : missing_(threads) {}
    void arriveAndWait() {
        missing_.fetch_sub(1);
        while (missing_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> missing_;
};

// Where a racing thread is, for the report of a call that does not return.
enum class Phase { atTheStart, inTheCall, returned };

const char* describe(Phase phase) {
    switch (phase) {
        case Phase::atTheStart:
            return "waiting at the start";
        case Phase::inTheCall:
            return "inside its call";
        case Phase::returned:
            return "returned";
    }
    return "?";
}

class ConcurrentCalls : public LibraryTest, public ::testing::WithParamInterface<Race> {};

// Each cycle starts a looping run, lets it deliver, then lets two threads make their calls at
// once; both must return within the bound, and the run must be over when they have.
TEST_P(ConcurrentCalls, TwoThreadsEndingOneRunBothReturn) {
    const Race& race = GetParam();
    RecordedFrame frame;
    frame.bodies = {standingBody(9)};
    ASSERT_EQ(quorvelSimLoad(writeRecording({frame, frame}).c_str()), 0);
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    quorvelSimSetLoop(1);
    StreamCapture out(1);
    for (int cycle = 0; cycle < 40; ++cycle) {
        if (quorvelSimLiveObjects() == 0) {
            ASSERT_EQ(openSensor('\0', 'T', 'C'), S_OK);
        }
        Deliveries::instance().clear();
        ASSERT_EQ(beginBodyTracking(&Deliveries::collect), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Deliveries::instance().count < 1 + cycle % 3) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the run delivered " << Deliveries::instance().count << " documents in 10 s";
            std::this_thread::yield();
        }

        StartGate start(2);
        std::atomic<Phase> phases[2] = {Phase::atTheStart, Phase::atTheStart};
        auto call = [&start](const std::function<void()>& f, std::atomic<Phase>& phase) {
            return std::async(std::launch::async, [&start, &f, &phase] {
                start.arriveAndWait();
                phase = Phase::inTheCall;
                f();
                phase = Phase::returned;
            });
        };
        auto one = call(race.first, phases[0]);
        auto two = call(race.second, phases[1]);
        // A hang is reported here, saying where each thread is, rather than left to the time-out
        // of the whole test. The process ends: a future of std::async waits for its thread.
        if (one.wait_for(std::chrono::seconds(10)) != std::future_status::ready ||
            two.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            std::fprintf(stderr,
                         "%s: calls still running after 10 s in cycle %d: the first %s, the "
                         "second %s; %d documents delivered in this cycle\n",
                         race.name, cycle, describe(phases[0]), describe(phases[1]),
                         Deliveries::instance().count.load());
            std::abort();
        }
        one.get();
        two.get();
        const int atEnd = Deliveries::instance().count;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(Deliveries::instance().count, atEnd) << "delivered after both calls returned";
        // The run's reader is given back; the sensor too, once a close has run.
        ASSERT_LE(quorvelSimLiveObjects(), 1) << "cycle " << cycle;
        ASSERT_EQ(quorvelSimReleaseErrors(), 0) << "cycle " << cycle;
    }
    out.finish();
}

void end() { endBodyTracking(); }
void closeTheSensor() { EXPECT_EQ(closeSensor(), 900); }
// A second begin races the end: it is either refused (the run is still active) or starts a
// new run, which the test then ends.
void beginAgain() {
    const HRESULT result = beginBodyTracking(&Deliveries::collect);
    EXPECT_TRUE(result == S_OK || result == E_ILLEGAL_METHOD_CALL) << std::hex << result;
    if (result == S_OK) endBodyTracking();
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConcurrentCalls,
                         ::testing::Values(Race{"EndAndEnd", end, end},
                                           Race{"CloseAndEnd", closeTheSensor, end},
                                           Race{"EndAndClose", end, closeTheSensor},
                                           Race{"CloseAndClose", closeTheSensor, closeTheSensor},
                                           Race{"EndAndBegin", end, beginAgain}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
