# The Windows build: cross-built with mingw-w64 into build-mingw/, every test run under Wine,
# the DLL's export and import tables checked, and quorvel.exe's documents compared byte for
# byte with those of the Linux build (build/, made by scripts/test before the jobs).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
quorvel_ensure_packages "$QUORVEL_ROOT/scripts/packages/windows.txt"

WINDOWS_BUILD=${QUORVEL_WINDOWS_BUILD:-$QUORVEL_ROOT/build-mingw}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
OBJDUMP=x86_64-w64-mingw32-objdump
seconds() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f s", b - a }'; }

started=$(seconds)
quorvel_windows_sources "$WINDOWS_BUILD"
cmake -S "$QUORVEL_ROOT" -B "$WINDOWS_BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$WINDOWS_BUILD" --parallel "$QUORVEL_JOBS"
echo "windows: cross build $(since "$started")"
bin=$WINDOWS_BUILD/bin

# The DLL: exactly the functions of api/exports.txt, each under GCC's and MSVC's name, and
# imports from system DLLs only: the sensor runtime is loaded at run time, so the DLL loads on
# any machine.
tables=$($OBJDUMP -p "$bin/Quorvel_x64.dll")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" |
  sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
expected=$(quorvel_export_names gcc msvc | sort)
if [ "$exports" != "$expected" ]; then
  echo "windows: Quorvel_x64.dll exports differ:" >&2
  diff <(echo "$expected") <(echo "$exports") >&2 || true
  exit 1
fi
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$tables" | tr '[:upper:]' '[:lower:]' | sort -u)
unexpected=$(grep -vxE 'kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-.*\.dll|user32\.dll' \
  <<<"$imports" || true)
if [ -n "$unexpected" ]; then
  echo "windows: Quorvel_x64.dll imports from more than system DLLs:" $unexpected >&2
  exit 1
fi
echo "windows: Quorvel_x64.dll exports the $(quorvel_export_names gcc | wc -l) functions" \
  "under $(wc -l <<<"$exports") names; imports" $imports

# Everything below runs the library over the simulated runtime: without QUORVEL_RUNTIME it
# would load the vendor's Kinect20.dll. A file name alone is found beside the program.
export QUORVEL_RUNTIME=quorvel_sim.dll

# A fresh Wine prefix of this run alone (scripts/wine.sh).
source "$QUORVEL_ROOT/scripts/wine.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-windows-XXXXXX")
cleanup() {
  quorvel_wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
started=$(seconds)
quorvel_wine_start
echo "windows: Wine prefix ready in $(since "$started")"

started=$(seconds)
ctest --test-dir "$WINDOWS_BUILD" --output-on-failure --parallel "$QUORVEL_JOBS" --timeout 300 \
  </dev/null
echo "windows: tests under Wine $(since "$started")"

# The same recordings through the Linux host and the Windows host give the same bytes.
linux_host=$QUORVEL_BUILD/bin/quorvel
if [ ! -x "$linux_host" ]; then
  echo "windows: no Linux build at $QUORVEL_BUILD to compare with" >&2
  exit 1
fi
python3 - "$work" "$QUORVEL_ROOT/tests/stream" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import recordings
recordings.write(f"{sys.argv[1]}/walk.jsonl", recordings.walking(90, people=2))
recordings.write(f"{sys.argv[1]}/edge.jsonl", recordings.edge_cases())
PY
compared=0
bytes=0
for recording in "$work/walk.jsonl" "$work/edge.jsonl"; do
  for settings in "" "--tpose" "--no-mirror --world"; do
    name=$(basename "$recording" .jsonl)${settings// /}
    # The Linux host's runtime is the simulated one beside its library, not the DLL named above.
    # shellcheck disable=SC2086
    env -u QUORVEL_RUNTIME \
      "$linux_host" track --stepped --recording "$recording" $settings --output "$work/$name.linux" \
      >/dev/null 2>"$work/$name.linux.err"
    # shellcheck disable=SC2086
    "$WINE" "$bin/quorvel.exe" track --stepped --recording "$recording" $settings \
      --output "$work/$name.windows" </dev/null >/dev/null 2>"$work/$name.windows.err"
    if ! cmp "$work/$name.linux" "$work/$name.windows"; then
      echo "windows: documents differ from the Linux build's for $name" >&2
      exit 1
    fi
    compared=$((compared + 1))
    bytes=$((bytes + $(wc -c <"$work/$name.linux")))
  done
done
[ "$bytes" -gt 0 ] || { echo "windows: the comparison runs delivered no documents" >&2; exit 1; }
echo "windows: quorvel.exe wrote the same bytes as the Linux build in $compared runs ($bytes bytes)"

# quorvel record on Windows: quorvel.exe records the default session from the simulated runtime
# (through the runtime boundary, as the library reads it), and replaying that file gives the
# documents of the Linux build's default session, byte for byte. Stepped, so that no frame is
# skipped.
QUORVEL_SIM_PACING=stepped "$WINE" "$bin/quorvel.exe" record --output "$work/recorded.jsonl" </dev/null >/dev/null \
  2>"$work/record.windows.err" || { cat "$work/record.windows.err" >&2; exit 1; }
for settings in "" "--tpose" "--no-mirror --world"; do
  name=recorded${settings// /}
  # shellcheck disable=SC2086
  env -u QUORVEL_RUNTIME "$linux_host" track --stepped $settings --output "$work/$name.linux" \
    >/dev/null 2>"$work/$name.linux.err"
  # shellcheck disable=SC2086
  "$WINE" "$bin/quorvel.exe" track --recording "$work/recorded.jsonl" $settings \
    --output "$work/$name.windows" </dev/null >/dev/null 2>"$work/$name.windows.err"
  if ! cmp "$work/$name.linux" "$work/$name.windows"; then
    echo "windows: replaying quorvel.exe's recording differs from the Linux build's default" \
      "session ($name)" >&2
    exit 1
  fi
done
echo "windows: quorvel.exe $(tr -d '\r' <"$work/record.windows.err" | sed 's/^quorvel: //;s| to .*||');" \
  "replayed, the Linux build's default-session documents in 3 settings"

# quorvel export on Windows: quorvel.exe's CSV and BVH files are the Linux build's, byte for
# byte, from the sample recording and from the documents track writes for it (pretty and
# --ndjson).
sample=$QUORVEL_ROOT/samples/two-people.jsonl
env -u QUORVEL_RUNTIME "$linux_host" track --stepped --recording "$sample" \
  --output "$work/sample.json" >/dev/null 2>&1
env -u QUORVEL_RUNTIME "$linux_host" track --stepped --recording "$sample" --ndjson \
  --output "$work/sample.ndjson" >/dev/null 2>&1
exported=0
for input in "$sample" "$work/sample.json" "$work/sample.ndjson"; do
  name=$(basename "$input")
  for format in csv bvh; do
    "$linux_host" export "--$format" "$work/$name.linux.$format" "$input" 2>/dev/null
    "$WINE" "$bin/quorvel.exe" export "--$format" "$work/$name.windows.$format" "$input" \
      </dev/null >/dev/null 2>"$work/export.windows.err" ||
      { cat "$work/export.windows.err" >&2; exit 1; }
    if ! diff -r -q "$work/$name.linux.$format" "$work/$name.windows.$format" >&2; then
      echo "windows: quorvel.exe export --$format differs from the Linux build's for $name" >&2
      exit 1
    fi
    exported=$((exported + $(find "$work/$name.linux.$format" -type f | wc -l)))
  done
done
echo "windows: quorvel.exe export wrote the Linux build's $exported CSV and BVH files, byte for" \
  "byte, from the sample recording and its documents (pretty and --ndjson)"
