// Tracks a recording through the installed library and counts the documents it receives.
// Usage: consumer RECORDING EXPECTED_DOCUMENTS
#include <quorvel/quorvel.h>
#include <quorvel/quorvel_sim.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Atomic because documents arrive on the library's worker thread while main waits and reads the
// counts.
std::atomic<int> documents{0};
std::atomic<int> malformed{0};

void receive(char* document) {
    // The 20 characters are the brace, the newline, the quoted key (16), the colon and the space.
    // A malformed document still counts as a document.
    if (std::strncmp(document, "{\n\"floorClipPlane\": ", 20) != 0) ++malformed;
    ++documents;
}

int fail(const char* what, long code) {
    std::fprintf(stderr, "consumer: %s (0x%08lx)\n", what, static_cast<unsigned long>(code));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: consumer RECORDING EXPECTED_DOCUMENTS", 0);
    if (quorvelSimLoad(argv[1]) != 0) return fail("cannot load the recording", 0);
    quorvelSimSetPacing(QUORVEL_SIM_STEPPED);

    const QuorvelLong opened = openSensor('\0', 'T', 'C');
    if (opened < 0) return fail("openSensor failed", opened);
    const QuorvelLong begun = beginBodyTracking(receive);
    if (begun < 0) return fail("beginBodyTracking failed", begun);
    // Waits up to 30 s for the whole recording before the run is ended, since ending it earlier
    // could cut the count short.
    if (quorvelSimWaitDrained(30000) != 1) return fail("the recording was not drained", 0);
    endBodyTracking();
    const QuorvelLong height = closeSensor();

    std::printf("consumer: %d documents, camera height %ld mm\n", documents.load(),
                static_cast<long>(height));
    // atoi turns text that is not a number into 0, which then matches only a run without
    // documents.
    if (documents != std::atoi(argv[2])) return fail("unexpected number of documents", 0);
    if (malformed != 0) return fail("a document does not start as one should", 0);
    // Comes after closeSensor because an open sensor itself counts as a live object.
    if (quorvelSimLiveObjects() != 0 || quorvelSimReleaseErrors() != 0) {
        return fail("runtime objects leaked or released twice", quorvelSimLiveObjects());
    }
    return 0;
}
