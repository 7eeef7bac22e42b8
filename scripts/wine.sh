# Shared by the Windows jobs: the mingw-w64 build and a private Wine prefix.
# shellcheck shell=bash
QUORVEL_WINDOWS_BUILD=${QUORVEL_WINDOWS_BUILD:-$QUORVEL_ROOT/build-mingw}
QUORVEL_WINE=/usr/lib/wine/wine64
QUORVEL_WINESERVER=/usr/lib/wine/wineserver

# Unpacks its sources, configures (once) and builds the cross build in $QUORVEL_WINDOWS_BUILD.
quorvel_windows_build() {
  quorvel_windows_sources "$QUORVEL_WINDOWS_BUILD"
  if [ ! -f "$QUORVEL_WINDOWS_BUILD/CMakeCache.txt" ]; then
    cmake -S "$QUORVEL_ROOT" -B "$QUORVEL_WINDOWS_BUILD" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$QUORVEL_WINDOWS_BUILD" --parallel "$QUORVEL_JOBS"
}

# A fresh Wine prefix of this job alone in WINEPREFIX. The server is started detached from
# every pipe first (a server that inherits ctest's or a caller's pipe keeps it open and stalls
# them), then the prefix is made without the Mono and Gecko installers. Call
# quorvel_wine_stop at exit.
quorvel_wine_start() {
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-wine-XXXXXX")
  setsid "$QUORVEL_WINESERVER" -p </dev/null >/dev/null 2>&1 &
  local log=$WINEPREFIX.wineboot.log attempt
  for attempt in 1 2 3 4 5; do
    if "$QUORVEL_WINE" wineboot -i </dev/null >"$log" 2>&1; then
      rm -f "$log"
      return 0
    fi
    # The first client can look for the server's directory before the server, started just
    # before it, has made it ("chdir to ... No such file or directory"): try again shortly.
    grep -q "chdir to" "$log" || break
    sleep 1
  done
  echo "wine: wineboot failed:" >&2
  cat "$log" >&2
  rm -f "$log"
  return 1
}

# Ends this prefix's server and everything it still runs, and removes the prefix.
quorvel_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  "$QUORVEL_WINESERVER" -k >/dev/null 2>&1 || true
  "$QUORVEL_WINESERVER" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
