# The threading tests (the whole library over the simulated runtime, the stress tests, and the
# host: its writer thread and stream server in one process, and the host run as a program)
# built and run under ThreadSanitizer, in its own build tree. A reported race or lock-order
# inversion ends the test with a failure.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set -euo pipefail
build=$QUORVEL_ROOT/build-tsan
cmake -S "$QUORVEL_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_SANITIZE=thread -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$QUORVEL_JOBS"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The paced fuse fault test is left out, as in the ASan job: instrumented, its simulated
# sensors publish too slowly for it at times. It runs in the default build's suite.
echo "sanitize-thread: left out here (paced, too slow instrumented): Fuse.LeavesOutWhatItCannotTrust"
ctest --test-dir "$build" --output-on-failure --parallel "$QUORVEL_JOBS" --timeout 300 -L 'sim|stress|host' \
  -E 'Fuse\.LeavesOutWhatItCannotTrust'
