# The whole test suite built and run under AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer, in its own build tree. Any finding ends its process with a
# failure, and so fails the test that ran it (child processes inherit the options). The
# install test is left to the default build: its consumer project is compiled outside our
# flags, without the sanitizer runtime the installed library needs.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set -euo pipefail
build=$QUORVEL_ROOT/build-asan
cmake -S "$QUORVEL_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_SANITIZE=address,undefined -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$QUORVEL_JOBS"
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --parallel "$QUORVEL_JOBS" --timeout 300 -LE install
