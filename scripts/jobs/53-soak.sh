# The soak run over the default build: an hour of frames of two people through the real
# library; prints memory at start and end and the time per frame. Fails only on a lost
# document, a runtime object left live or released twice, or memory that grows.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
set -euo pipefail
soak=$QUORVEL_BUILD/bin/quorvel_soak
if [ ! -x "$soak" ]; then
  echo "soak: not built (QUORVEL_BUILD_BENCH=OFF?)" >&2
  exit 1
fi
"$soak" | grep '^soak:'
