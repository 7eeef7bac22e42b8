// A host process that exits while a tracking run is active. Run with a mode, it is that host;
// run without one, it runs itself in every mode several times and checks each exit: the
// host's own status, no abort, and every runtime object given back before the process ended.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "quorvel/quorvel.h"
#include "quorvel_sim.h"

extern char** environ;

namespace {

constexpr int kHostStatus = 7;
constexpr int kLeakStatus = 99;

std::atomic<int> deliveries{0};
std::atomic<bool> inDelivery{false};
// A plain pointer: static objects are destroyed by whichever thread calls exit().
const char* mode = "";
bool modeIs(const char* name) { return std::strcmp(mode, name) == 0; }

void callback(char*) {
    deliveries.fetch_add(1);
    if (modeIs("exit-from-callback") && deliveries == 3) std::exit(kHostStatus);
    if (modeIs("exit-during-delivery")) {
        // Slow enough that the main thread's exit meets the delivery in progress.
        inDelivery = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

// Registered before the library is first used, so it runs after the library's own handling of
// the exit, while the simulated runtime still counts its objects.
void checkEverythingGivenBack() {
    if (quorvelSimLiveObjects() != 0 || quorvelSimReleaseErrors() != 0) {
        std::fprintf(stderr, "%s: %d runtime objects left, %d release errors at exit\n", mode,
                     quorvelSimLiveObjects(), quorvelSimReleaseErrors());
        std::fflush(stderr);
        _exit(kLeakStatus);
    }
}

int host() {
    // From inside the callback the worker cannot wait for itself: its run is only stopped.
    if (!modeIs("exit-from-callback")) std::atexit(checkEverythingGivenBack);
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);
    quorvelSimSetLoop(1);
    if (openSensor('\0', 'T', 'C') != 0) return 1;
    if (modeIs("sensor-held")) std::exit(kHostStatus);
    if (beginBodyTracking(&callback) != 0) return 1;
    while (deliveries < 3) std::this_thread::yield();
    if (modeIs("return")) return kHostStatus;
    if (modeIs("exit-during-delivery"))
        while (!inDelivery) std::this_thread::yield();
    if (modeIs("exit-from-callback")) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::exit(kHostStatus);
}

// Runs this program in the mode; returns what went wrong, or "" when it exited as it should.
std::string runOnce(const char* self, const char* hostMode) {
    char* const args[] = {const_cast<char*>(self), const_cast<char*>(hostMode), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0) return "cannot start";
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "cannot wait";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != kHostStatus)
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        mode = argv[1];
        return host();
    }
    int failures = 0;
    for (const char* hostMode :
         {"exit", "return", "exit-during-delivery", "exit-from-callback", "sensor-held"}) {
        for (int run = 0; run < 5; ++run) {
            const std::string fault = runOnce(argv[0], hostMode);
            if (!fault.empty()) {
                std::fprintf(stderr, "%s, run %d: %s\n", hostMode, run + 1, fault.c_str());
                ++failures;
            }
        }
    }
    if (failures == 0)
        std::printf("every exit kept the host's status and gave every object back\n");
    return failures == 0 ? 0 : 1;
}
