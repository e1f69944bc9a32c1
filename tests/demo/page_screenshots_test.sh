#!/usr/bin/env bash
# page-screenshots renders every page of the README's table, and runs on a temporary machine of
# its own even when SETUP_MACHINE names one: that machine is never made or touched, and nothing
# is left in the temporary folder.
# Usage: page_screenshots_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=${1:?build folder}
src=${2:?source folder}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {  # WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: expected '$2', got '$3'" >&2
    failures=$((failures + 1))
  fi
}
mkdir -p "$tmp/tmp"
rc=0
SETUP_MACHINE="$tmp/outer machine" TMPDIR="$tmp/tmp" QT_QPA_PLATFORM=offscreen \
  "$build/bin/page-screenshots" "$tmp/out" >"$tmp/stdout" 2>"$tmp/stderr" || rc=$?
check "exit status" 0 "$rc"
check "outer machine" absent "$([ -e "$tmp/outer machine" ] && echo present || echo absent)"
check "temporary folder left" "" "$(ls -A "$tmp/tmp")"
# The pictures are the ones the README's table shows, each a PNG file.
check "pictures" "$(grep -o 'docs/screenshots/[^)]*\.png' "$src/README.md" | sed 's#.*/##' | sort -u | paste -sd' ')" \
  "$(ls "$tmp/out" | sort | paste -sd' ')"
for png in "$tmp/out"/*; do
  check "$(basename "$png")" PNG "$(head -c 4 "$png" | tail -c 3)"
done
[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
