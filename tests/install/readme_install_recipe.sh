#!/usr/bin/env bash
# The README's install recipe, run exactly as it is written there: the `sh` blocks of its
# section "Installing, and using the library from C++" (install into ~/.local, PATH and
# PKG_CONFIG_PATH, compile app.cpp with pkg-config, run it) and its app.cpp, in a scratch folder
# that is HOME and where `build` is this build. Then `quorvel` must be the installed one on the
# PATH and play, and the program must have found the library by itself. The README's jq line
# for 64-bit ids, run there too, must give the ids exactly as the documents write them.
# Usage: readme_install_recipe.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1
source=$2
work=$3
section="## Installing, and using the library from C++"

# The lines of the section's code blocks in the given language, in order.
blocks() {
  awk -v section="$section" -v fence="\`\`\`$1" '
    /^## / { inside = ($0 == section) }
    inside && !block && $0 == fence { block = 1; next }
    block && /^```$/ { block = 0; next }
    block { print }' "$source/README.md"
}

rm -rf "$work"
mkdir -p "$work/home"
ln -s "$build" "$work/build"
recipe=$(blocks sh)
blocks cpp >"$work/app.cpp"
if [ -z "$recipe" ] || [ ! -s "$work/app.cpp" ]; then
  echo "README.md: no sh or cpp blocks in the section \"$section\"" >&2
  exit 1
fi
jq_line=$(grep -F "| jq -c '[.bodies[].id]'" "$source/README.md" || true)
[ -n "$jq_line" ] || { echo "README.md: no jq line for the ids" >&2; exit 1; }
printf '%s\n' "$recipe" >"$work/recipe.sh"
# Our own checks after the recipe, in the environment it made.
cat >>"$work/recipe.sh" <<CHECKS
echo "quorvel is \$(command -v quorvel)"
echo "documents: \$(quorvel track --stepped --frames 3 --ndjson 2>/dev/null | wc -l)"
echo "jq ids: \$($jq_line 2>/dev/null | tr -d '[]"' | tr ',' '\n' | sort -u | tr '\n' ' ')"
echo "ids: \$(quorvel track --stepped --ndjson 2>/dev/null | grep -o '"id":-\?[0-9]*' | cut -d: -f2 |
  sort -u | tr '\n' ' ')"
CHECKS

status=0
(cd "$work" && env -u LD_LIBRARY_PATH HOME="$work/home" bash -euo pipefail recipe.sh \
  </dev/null >output.txt 2>&1) || status=$?
output=$(cat "$work/output.txt")
fail() {
  echo "readme recipe: $1; the recipe:" >&2
  cat "$work/recipe.sh" >&2
  echo "its output (last lines):" >&2
  tail -n 20 <<<"$output" >&2
  exit 1
}
[ "$status" = 0 ] || fail "exit status $status"
grep -qE '^camera height -?[0-9]+ mm$' <<<"$output" || fail "./app printed no camera height"
grep -qxF "quorvel is $work/home/.local/bin/quorvel" <<<"$output" ||
  fail "quorvel on the PATH is not the installed one"
grep -qx 'documents: 3' <<<"$output" || fail "the installed quorvel did not write 3 documents"
ids=$(sed -n 's/^ids: //p' <<<"$output")
[ -n "${ids// /}" ] || fail "no ids in the documents"
grep -qxF "jq ids: $ids" <<<"$output" || fail "the jq line does not keep the ids"
echo "readme recipe: installed, app built with pkg-config ran, quorvel from the PATH played"
