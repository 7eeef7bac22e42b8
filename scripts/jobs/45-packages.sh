# The packages a user downloads, made by CPack and tried as a user would:
#  - Quorvel-<version>-win64.zip from the mingw-w64 build: its contents checked, unpacked into a
#    fresh Wine prefix, and the default session played from there over the simulated runtime,
#    byte for byte as the Linux build plays it;
#  - quorvel_<version>_amd64.deb from the default build: installed with dpkg, `quorvel` run from
#    the PATH, the C++ consumer built against the installed files (CMake and pkg-config), the
#    Python package imported from where Debian's python3 finds it; then removed again, so the
#    machine is left as it was found.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$QUORVEL_ROOT/scripts/wine.sh"
quorvel_ensure_packages "$QUORVEL_ROOT/scripts/packages/core.txt" \
  "$QUORVEL_ROOT/scripts/packages/windows.txt" "$QUORVEL_ROOT/scripts/packages/packages.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-packages-XXXXXX")
installed_here=
remove_package() {
  [ -n "$installed_here" ] || return 0
  installed_here=
  dpkg_with_lock --purge quorvel >"$work/dpkg-remove.log" 2>&1 || {
    echo "packages: dpkg --purge quorvel failed:" >&2
    cat "$work/dpkg-remove.log" >&2
    return 1
  }
}
cleanup() {
  remove_package || true
  quorvel_wine_stop
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg does not wait for a lock another package tool holds (other jobs and people may run
# apt at the same time): try again for up to ten minutes.
dpkg_with_lock() {
  local _
  for _ in $(seq 1 300); do
    if dpkg "$@" 2>"$work/dpkg.err"; then
      cat "$work/dpkg.err" >&2
      return 0
    fi
    grep -qi 'lock' "$work/dpkg.err" || { cat "$work/dpkg.err" >&2; return 1; }
    sleep 2
  done
  cat "$work/dpkg.err" >&2
  return 1
}

fail() { echo "packages: $*" >&2; exit 1; }

quorvel_build
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$QUORVEL_BUILD/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $QUORVEL_BUILD/CMakeCache.txt"

# The documents the Linux build writes for the default session, stepped: what the zip's host
# must write too.
"$QUORVEL_BUILD/bin/quorvel" track --stepped --output "$work/default.linux" \
  >/dev/null 2>"$work/default.linux.err" || { cat "$work/default.linux.err" >&2; exit 1; }

# --- Windows: the zip -------------------------------------------------------------------
quorvel_windows_build >/dev/null
(cd "$QUORVEL_WINDOWS_BUILD" && cpack -G ZIP >"$work/cpack-zip.log" 2>&1) ||
  { cat "$work/cpack-zip.log" >&2; fail "cpack -G ZIP failed"; }
zip=$QUORVEL_WINDOWS_BUILD/packages/Quorvel-$version-win64.zip
[ -f "$zip" ] || fail "cpack made no $zip"
top=Quorvel-$version-win64
listing=$(unzip -Z1 "$zip")
for file in bin/Quorvel_x64.dll bin/quorvel_sim.dll bin/quorvel.exe \
    bindings/csharp/Quorvel.cs bindings/python/quorvel/__init__.py README.md \
    include/quorvel/quorvel.h; do
  grep -qxF "$top/$file" <<<"$listing" || fail "$(basename "$zip") lacks $file"
done
# Present once the build has them; then they must be packaged.
if [ -d "$QUORVEL_WINDOWS_BUILD/bin/viewer" ]; then
  grep -qxF "$top/share/quorvel/viewer/index.html" <<<"$listing" ||
    fail "$(basename "$zip") lacks the viewer"
fi
for sample in "$QUORVEL_ROOT"/samples/*.jsonl; do
  [ -e "$sample" ] || continue
  grep -qxF "$top/samples/$(basename "$sample")" <<<"$listing" ||
    fail "$(basename "$zip") lacks samples/$(basename "$sample")"
done
echo "packages: $(basename "$zip"), $(wc -c <"$zip") bytes, $(grep -vc '/$' <<<"$listing") files"

quorvel_wine_start
unzip -q "$zip" -d "$WINEPREFIX/drive_c"
unpacked=$WINEPREFIX/drive_c/$top
# Over the simulated runtime from the zip, named as a Windows user names it.
QUORVEL_RUNTIME="C:\\$top\\bin\\quorvel_sim.dll" \
  "$QUORVEL_WINE" "$unpacked/bin/quorvel.exe" track --stepped --output "$work/default.windows" \
  </dev/null >/dev/null 2>"$work/default.windows.err" ||
  { cat "$work/default.windows.err" >&2; fail "quorvel.exe from the zip failed"; }
cmp -s "$work/default.linux" "$work/default.windows" ||
  fail "quorvel.exe from the zip wrote other documents than the Linux build for the default session"
echo "packages: quorvel.exe from the unpacked zip played the default session:" \
  "$(tail -n 1 "$work/default.windows.err" | tr -d '\r')"
# quorvel.exe record from the zip, over the zip's simulated runtime: a recording that the Linux
# build plays as the zip's host does.
QUORVEL_RUNTIME="C:\\$top\\bin\\quorvel_sim.dll" QUORVEL_SIM_PACING=stepped \
  "$QUORVEL_WINE" "$unpacked/bin/quorvel.exe" record --frames 90 --output "$work/recorded.jsonl" \
  </dev/null >/dev/null 2>"$work/record.windows.err" ||
  { cat "$work/record.windows.err" >&2; fail "quorvel.exe record from the zip failed"; }
[ "$(wc -l <"$work/recorded.jsonl")" -eq 90 ] ||
  fail "quorvel.exe record from the zip wrote $(wc -l <"$work/recorded.jsonl") frames, not 90"
"$QUORVEL_BUILD/bin/quorvel" track --recording "$work/recorded.jsonl" \
  --output "$work/recorded.linux" >/dev/null 2>&1 || fail "the Linux build cannot play quorvel.exe's recording"
QUORVEL_RUNTIME=quorvel_sim.dll "$QUORVEL_WINE" "$unpacked/bin/quorvel.exe" track \
  --recording "$work/recorded.jsonl" --output "$work/recorded.windows" </dev/null >/dev/null 2>&1 ||
  fail "quorvel.exe from the zip cannot play its own recording"
cmp -s "$work/recorded.linux" "$work/recorded.windows" ||
  fail "quorvel.exe's recording plays otherwise in the Linux build than in the zip's"
echo "packages: quorvel.exe record from the unpacked zip:" \
  "$(tail -n 1 "$work/record.windows.err" | tr -d '\r' | sed 's| to .*||')," \
  "played alike by both builds"
# And the zip's sample recordings, as the Linux build plays the tree's.
for sample in "$QUORVEL_ROOT"/samples/*.jsonl; do
  [ -e "$sample" ] || continue
  name=$(basename "$sample")
  "$QUORVEL_BUILD/bin/quorvel" track --recording "$sample" --output "$work/$name.linux" \
    2>/dev/null >/dev/null
  QUORVEL_RUNTIME=quorvel_sim.dll "$QUORVEL_WINE" "$unpacked/bin/quorvel.exe" track \
    --recording "$unpacked/samples/$name" --output "$work/$name.windows" \
    </dev/null >/dev/null 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; fail "quorvel.exe from the zip cannot play samples/$name"; }
  cmp -s "$work/$name.linux" "$work/$name.windows" ||
    fail "quorvel.exe from the zip plays samples/$name otherwise than the Linux build"
  echo "packages: the zip's samples/$name: $(tail -n 1 "$work/$name.err" | tr -d '\r')"
done

# serve from the zip finds the zip's viewer (it says so when it finds none).
python3 - "$work/walk.jsonl" "$QUORVEL_ROOT/tests/stream" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import recordings
recordings.write(sys.argv[1], recordings.walking(90, people=2))
PY
if grep -qxF "$top/share/quorvel/viewer/index.html" <<<"$listing"; then
  QUORVEL_RUNTIME="C:\\$top\\bin\\quorvel_sim.dll" \
    "$QUORVEL_WINE" "$unpacked/bin/quorvel.exe" serve --port 0 --recording "$work/walk.jsonl" \
    </dev/null >/dev/null 2>"$work/serve.windows.err" ||
    { cat "$work/serve.windows.err" >&2; fail "quorvel.exe serve from the zip failed"; }
  if grep -q 'no viewer' "$work/serve.windows.err"; then
    fail "quorvel.exe serve from the zip does not find the zip's viewer: $(cat "$work/serve.windows.err")"
  fi
  echo "packages: quorvel.exe serve from the unpacked zip serves the zip's viewer"
fi
quorvel_wine_stop

# --- Linux: the .deb --------------------------------------------------------------------
(cd "$QUORVEL_BUILD" && cpack -G DEB >"$work/cpack-deb.log" 2>&1) ||
  { cat "$work/cpack-deb.log" >&2; fail "cpack -G DEB failed"; }
deb=$QUORVEL_BUILD/packages/quorvel_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $deb"
echo "packages: $(basename "$deb"), $(wc -c <"$deb") bytes, depends on" \
  "$(dpkg-deb -f "$deb" Depends)"

# One installation at a time on this machine, and never over one that was there before.
exec 9>"${TMPDIR:-/tmp}/quorvel-deb-job.lock"
flock 9
if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q 'ok installed'; then
  fail "a quorvel package is installed already; this job installs and removes its own"
fi
installed_here=yes
dpkg_with_lock -i "$deb" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log" >&2; fail "dpkg -i $(basename "$deb") failed"; }
dpkg-query -L quorvel >"$work/installed-files"

# Everything below runs from a folder outside the tree, with nothing of the build on any path.
cd "$work"
[ "$(command -v quorvel)" = /usr/bin/quorvel ] ||
  fail "quorvel on the PATH is $(command -v quorvel || echo nothing), not /usr/bin/quorvel"
quorvel track --stepped --frames 30 >"$work/thirty.json" 2>"$work/thirty.err" ||
  { cat "$work/thirty.err" >&2; fail "quorvel track --stepped --frames 30 failed"; }
[ "$(jq -s length "$work/thirty.json")" = 30 ] || fail "quorvel track --frames 30 wrote other than 30 documents"
grep -q '^quorvel: delivered 30 documents in 1 run,' "$work/thirty.err" ||
  fail "unexpected summary: $(tail -n 1 "$work/thirty.err")"
echo "packages: installed quorvel: $(tail -n 1 "$work/thirty.err")"

# The packaged sample recordings play from where they were installed.
for sample in "$QUORVEL_ROOT"/samples/*.jsonl; do
  [ -e "$sample" ] || continue
  installed=/usr/share/quorvel/samples/$(basename "$sample")
  [ -f "$installed" ] || fail "the package lacks $installed"
  quorvel track --recording "$installed" --output "$work/sample.deb" >/dev/null 2>"$work/sample.err" ||
    { cat "$work/sample.err" >&2; fail "quorvel track --recording $installed failed"; }
  echo "packages: installed sample $(basename "$sample"): $(tail -n 1 "$work/sample.err")"
done

# How many documents the recording of two people walking gives.
expected=$(quorvel track --recording "$work/walk.jsonl" --ndjson 2>/dev/null | wc -l)
[ "$expected" -gt 0 ] || fail "the installed host delivered nothing for the walking recording"

# The C++ consumer against the installed package: CMake's find_package, then pkg-config.
cmake -S "$QUORVEL_ROOT/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the consumer does not build against the installed package"; }
grep -q 'Quorvel_DIR:PATH=/usr/lib/cmake/Quorvel' "$work/consumer/CMakeCache.txt" ||
  fail "the consumer found another Quorvel package than the installed one"
"$work/consumer/consumer" "$work/walk.jsonl" "$expected" >"$work/consumer.out" ||
  fail "the consumer built against the installed package failed"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror -o "$work/pkg-consumer" \
  "$QUORVEL_ROOT/tests/install/consumer/consumer.cpp" $(pkg-config --cflags --libs quorvel quorvel-sim)
"$work/pkg-consumer" "$work/walk.jsonl" "$expected" >"$work/consumer.out" ||
  fail "the consumer built with pkg-config against the installed package failed"

# The Python package as Debian's python3 (not another one first on the PATH) finds it, over the installed library.
QUORVEL_SIM_RECORDING="$work/walk.jsonl" QUORVEL_SIM_PACING=stepped \
  /usr/bin/python3 -I -B - "$expected" <<'PY' >"$work/python.out" || fail "the installed Python package failed"
import sys
import quorvel
assert quorvel.__file__.startswith("/usr/lib/python3/dist-packages/"), quorvel.__file__
with quorvel.Sensor() as sensor:
    count = sum(1 for _ in sensor.frames(timeout=2.0))
if count != int(sys.argv[1]):
    sys.exit(f"python: {count} frames, expected {sys.argv[1]}")
PY
echo "packages: consumer (CMake, pkg-config) and Python over the installed package:" \
  "$expected documents each"

remove_package
cd "$QUORVEL_ROOT"
if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q 'ok installed'; then
  fail "quorvel is still installed after dpkg --purge"
fi
while read -r path; do
  if [ -e "$path" ] && [ ! -d "$path" ]; then fail "$path is left after removing the package"; fi
done <"$work/installed-files"
echo "packages: removed again; no installed file left"
