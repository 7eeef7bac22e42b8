# Shared by the scripts: where things are, package set-up and the default build.
# shellcheck shell=bash
QUORVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUORVEL_BUILD=${QUORVEL_BUILD:-$QUORVEL_ROOT/build}
QUORVEL_JOBS=${QUORVEL_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Packages named in scripts/packages/*.txt (or the files given) that are not installed.
quorvel_missing_packages() {
  local files=("$@")
  [ ${#files[@]} -gt 0 ] || files=("$QUORVEL_ROOT"/scripts/packages/*.txt)
  local pkg
  for pkg in $(grep -hv '^\s*#' "${files[@]}" | tr -s ' \t' '\n' | sort -u); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || echo "$pkg"
  done
}

# Installs what is missing when run as root; otherwise prints the command and fails.
quorvel_ensure_packages() {
  local missing
  missing=$(quorvel_missing_packages "$@" | tr '\n' ' ')
  [ -n "${missing// /}" ] || return 0
  if [ "$(id -u)" = 0 ]; then
    echo "quorvel: installing $missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    # Waits up to 10 minutes for another apt or dpkg on the machine to finish, not failing.
    local lock=(-o DPkg::Lock::Timeout=600)
    apt-get "${lock[@]}" update -qq >/dev/null
    # shellcheck disable=SC2086
    apt-get "${lock[@]}" install -y -qq --no-install-recommends $missing >/dev/null
  else
    echo "quorvel: missing packages; install them with:" >&2
    echo "  sudo apt-get install -y $missing" >&2
    return 1
  fi
}

# Configures the default tree and builds it whole, or only the targets given.
quorvel_build() {
  cmake -S "$QUORVEL_ROOT" -B "$QUORVEL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --build "$QUORVEL_BUILD" --parallel "$QUORVEL_JOBS" "${targets[@]}"
}

# The exported names from api/exports.txt, one a line: `quorvel_export_names gcc msvc` gives
# GCC's names, then MSVC's (columns: function, gcc, msvc).
quorvel_export_names() {
  local column
  for column in "$@"; do
    case $column in
      function) awk '!/^[ \t]*(#|$)/ { print $1 }' "$QUORVEL_ROOT/api/exports.txt" ;;
      gcc) awk '!/^[ \t]*(#|$)/ { print $2 }' "$QUORVEL_ROOT/api/exports.txt" ;;
      msvc) awk '!/^[ \t]*(#|$)/ { print $3 }' "$QUORVEL_ROOT/api/exports.txt" ;;
      *) echo "quorvel_export_names: no column $column" >&2; return 1 ;;
    esac
  done
}

# Unpacks Debian's source package PACKAGE (bookworm, with Debian's patches applied) into
# DIR/PACKAGE, once: for libraries that Debian builds for the build machine only and that the
# Windows build compiles from their sources. apt checks every file against the archive's signed
# index (the keyring of debian-archive-keyring); the index is kept in DIR, apart from the
# machine's own package lists.
quorvel_debian_source() {
  local package=$1 dir=$2
  [ -d "$dir/$package" ] && return 0
  mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
  cat >"$dir/apt/debian.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  local apt=(-o "Dir::Etc::SourceList=$dir/apt/debian.sources" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache"
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  [ -f "$dir/apt/lists/updated" ] || {
    apt-get "${apt[@]}" update -qq >/dev/null && touch "$dir/apt/lists/updated"
  } || { echo "quorvel: cannot read Debian's source index" >&2; return 1; }
  local work
  work=$(mktemp -d "$dir/.source-XXXXXX")
  if ! (cd "$work" && apt-get "${apt[@]}" source -qq "$package" >/dev/null 2>"$work/log"); then
    cat "$work/log" >&2
    rm -rf "$work"
    echo "quorvel: cannot unpack Debian's source package $package" >&2
    return 1
  fi
  local unpacked
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
  mv "$unpacked" "$dir/$package"
  rm -rf "$work"
}

# The Debian source packages that the mingw-w64 cross build in BUILD compiles, unpacked into
# BUILD/debian-sources (where cmake/QuorvelWindows.cmake finds them) once; kept with the build.
quorvel_windows_sources() {
  local dir=$1/debian-sources
  quorvel_debian_source simdjson "$dir"
  quorvel_debian_source mosquitto "$dir"
  quorvel_windows_mosquitto "$1"
}

# libmosquitto, the MQTT client library (track/serve --mqtt, fuse), built with its own CMake
# build into BUILD/windows-deps/mosquitto (include/, lib/, licence/) for the cross build in
# BUILD: the library alone (no broker, clients, plugins, TLS or SOCKS), static with its
# threading (winpthreads, the toolchain's thread model), so that quorvel.exe needs no DLL of
# it. Kept when built from the same source with the same settings.
quorvel_windows_mosquitto() {
  local source=$1/debian-sources/mosquitto out=$1/windows-deps/mosquitto
  local binary=$1/windows-deps/mosquitto-build toolchain=$QUORVEL_ROOT/cmake/mingw-w64-x86_64.cmake
  local options=(-DWITH_STATIC_LIBRARIES=ON -DWITH_THREADING=ON -DWITH_TLS=OFF -DWITH_SOCKS=OFF
    -DWITH_CJSON=OFF -DWITH_CLIENTS=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_PLUGINS=OFF
    -DWITH_LIB_CPP=OFF -DDOCUMENTATION=OFF)
  local version stamp
  version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
  stamp="mosquitto $version ${options[*]} $(md5sum <"$toolchain" | cut -c1-32)"
  [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ] && return 0
  local started=$SECONDS
  rm -rf "$out" "$binary"
  mkdir -p "$binary"
  if ! { cmake -S "$source" -B "$binary" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
           -DCMAKE_BUILD_TYPE=Release "${options[@]}" &&
         cmake --build "$binary" --parallel "$QUORVEL_JOBS" --target libmosquitto_static; } \
       >"$binary/log" 2>&1; then
    cat "$binary/log" >&2
    echo "quorvel: cannot build libmosquitto for Windows" >&2
    return 1
  fi
  mkdir -p "$out/include" "$out/lib" "$out/licence"
  cp "$source/include/mosquitto.h" "$source/include/mqtt_protocol.h" "$out/include/"
  cp "$binary/lib/libmosquitto_static.a" "$out/lib/libmosquitto.a"
  # Its licences, which go with the programs it is linked into (the Windows zip).
  cp "$source/LICENSE.txt" "$source/edl-v10" "$source/epl-v20" "$out/licence/"
  echo "$stamp" >"$out/stamp"
  echo "quorvel: libmosquitto $version built for Windows in $((SECONDS - started)) s" >&2
}
