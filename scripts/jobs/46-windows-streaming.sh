# quorvel.exe serve and track --osc under Wine, with their clients on Linux.
# WebSocket clients of `quorvel.exe serve` receive exactly the documents the Linux build
# writes, and a liblo server decodes the OSC bundles of `quorvel.exe track --osc` as it decodes
# the Linux build's.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
source "$QUORVEL_ROOT/scripts/wine.sh"
quorvel_ensure_packages "$QUORVEL_ROOT/scripts/packages/core.txt" \
  "$QUORVEL_ROOT/scripts/packages/stream.txt" "$QUORVEL_ROOT/scripts/packages/windows.txt"
seconds() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f s", b - a }'; }

quorvel_build
quorvel_windows_build >/dev/null
exe=$QUORVEL_WINDOWS_BUILD/bin/quorvel.exe
trap quorvel_wine_stop EXIT
quorvel_wine_start

started=$(seconds)
# Debian's interpreter, which has python3-websocket.
PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$QUORVEL_ROOT/tests/stream/wine_serve_test.py" \
  --wine "$QUORVEL_WINE" --quorvel-exe "$exe" --quorvel "$QUORVEL_BUILD/bin/quorvel" \
  --viewer "$QUORVEL_ROOT/viewer"
echo "windows streaming: serve under Wine $(since "$started")"

started=$(seconds)
# The Linux build's OSC test, whose liblo server decodes what quorvel.exe sends.
cmake --build "$QUORVEL_BUILD" --target stream_osc >/dev/null
QUORVEL_RUNTIME=quorvel_sim.dll QUORVEL_TEST_LAUNCHER=$QUORVEL_WINE QUORVEL_TEST_HOST=$exe \
  "$QUORVEL_BUILD/bin/stream_osc" \
  </dev/null >"$WINEPREFIX.osc.log" 2>&1 || { cat "$WINEPREFIX.osc.log" >&2; rm -f "$WINEPREFIX.osc.log"; exit 1; }
grep -E '^\[  PASSED  \]' "$WINEPREFIX.osc.log"
rm -f "$WINEPREFIX.osc.log"
echo "windows streaming: track --osc under Wine, decoded by liblo, $(since "$started")"
