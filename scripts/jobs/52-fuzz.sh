# The fuzz targets built with clang and libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, in their own build tree; each fuzzes for a bounded time from its
# seed corpus, then replays the seed corpus. A finding (crash, failed check, leak, time-out,
# memory limit) fails the job and leaves the input in build-fuzz/artifacts/.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set -euo pipefail
build=$QUORVEL_ROOT/build-fuzz
seconds=${QUORVEL_FUZZ_SECONDS:-60}
CC=clang-14 CXX=clang++-14 cmake -S "$QUORVEL_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_SANITIZE=address,undefined,fuzzer-no-link -DQUORVEL_FUZZ_WITH_LIBFUZZER=ON \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF >/dev/null
# recording_loader_subset: the loader over the DOM subset parser compiled with the sanitizers
# (Debian's simdjson library is not instrumented); it shares the loader's seeds.
targets=(recording_loader recording_loader_subset frame_processing)
cmake --build "$build" --parallel "$QUORVEL_JOBS" --target "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"
status=0
for target in "${targets[@]}"; do
  seeds=$QUORVEL_ROOT/fuzz/corpus/${target%_subset}
  corpus=$build/corpus/$target  # grows here; the seeds in the tree stay as they are
  mkdir -p "$corpus"
  log=$build/$target.log
  if "$build/bin/fuzz_$target" "$corpus" "$seeds" -max_total_time="$seconds" -rss_limit_mb=2048 \
      -timeout=10 -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      >"$log" 2>&1 &&
     "$build/bin/fuzz_$target" -runs=0 "$seeds" >>"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | head -n1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | head -n1)
    echo "fuzz: $target: $runs executions in ${seconds} s ($rate per second), corpus $(ls "$corpus" | wc -l) inputs, no finding"
  else
    echo "fuzz: $target: FINDING" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
done
exit $status
