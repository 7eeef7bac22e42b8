# The whole CTest suite of the default build.
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
ctest --test-dir "$QUORVEL_BUILD" --output-on-failure --parallel "$QUORVEL_JOBS" --timeout 300
