# The whole test suite built and run under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, in its own build tree. Any finding ends its process with a
# failure, and so fails the test that ran it (child processes inherit the options). The
# install and bindings tests are left to the default build: they load the library into
# programs built without the sanitizer runtime (a consumer project compiled outside our flags,
# Mono, Python), which an instrumented library cannot be loaded into.
# The suite replays the fuzz seeds: the loader's seeds through the loader over the DOM subset
# parser compiled with the sanitizers (fuzz_recording_loader_subset_corpus), so that a fault
# inside the parser's reads is reported, and through the control API, where each seed must
# load unless it is named invalid_* (sim_runtime_test's LoaderCorpus cases).
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set -euo pipefail
build=$QUORVEL_ROOT/build-asan
cmake -S "$QUORVEL_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$QUORVEL_JOBS"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Known gap: the fuse fault test paces five simulated sensors in real time; instrumented, their
# documents arrive too late for it at times. It runs in the default build's suite.
echo "sanitize-address: left out here (paced, too slow instrumented): Fuse.LeavesOutWhatItCannotTrust"
# The slot-placed fake runtime is written in C: its objects carry no C++ type information, which
# UBSan's vptr check demands of every object the library calls (as the vendor's would too).
echo "sanitize-address: left out here (C objects fail UBSan's vptr check by design): SlotRuntime"
ctest --test-dir "$build" --output-on-failure --parallel "$QUORVEL_JOBS" --timeout 300 -LE 'install|bindings|stream' \
  -E 'Fuse\.LeavesOutWhatItCannotTrust|SlotRuntime\.'
# The streaming tests pace clients against a server: run on their own, one at a time, so that
# the instrumented server is not starved by the rest of the suite.
ctest --test-dir "$build" --output-on-failure --timeout 300 -L stream
