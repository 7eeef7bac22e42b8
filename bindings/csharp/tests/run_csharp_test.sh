#!/bin/sh
# Compiles Quorvel.cs with the test program under Mono and runs one case against the library in
# LIBRARY_DIR (beside its simulated runtime). Exit status 77 (skipped) only when Mono is missing.
# Usage: run_csharp_test.sh CASE LIBRARY_DIR WORK_DIR
set -eu
case=$1
library_dir=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mcs >/dev/null 2>&1 || ! command -v mono >/dev/null 2>&1; then
  echo "Mono's mcs and mono are not installed: skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
mcs -warn:4 -warnaserror -out:"$work/QuorvelTest.exe" "$here/../Quorvel.cs" "$here/QuorvelTest.cs"
LD_LIBRARY_PATH="$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  mono "$work/QuorvelTest.exe" "$case" "$work/out"
if [ "$case" = documents ]; then
  python3 "$here/check_documents.py" "$work/out"
fi
