#!/bin/sh
# Runs one test file of the Python binding with the first interpreter that has pytest
# (QUORVEL_PYTHON, python3, the system's python3). Exit status 77 (skipped) only when none has.
# Usage: run_pytest.sh TEST_FILE LIBRARY BASE_TEMP
set -eu
file=$1
library=$2
base_temp=$3
here=$(cd "$(dirname "$0")" && pwd)
found=
for python in ${QUORVEL_PYTHON:-} python3 /usr/bin/python3; do
  if "$python" -c 'import pytest' >/dev/null 2>&1; then
    found=$python
    break
  fi
done
if [ -z "$found" ]; then
  echo "no Python with pytest found: skipped"
  exit 77
fi
rm -rf "$base_temp"
QUORVEL_LIBRARY=$library PYTHONPATH="$here/.." PYTHONDONTWRITEBYTECODE=1 \
  exec "$found" -m pytest -p no:cacheprovider -q --basetemp "$base_temp" "$here/$file"
