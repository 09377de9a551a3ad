#!/usr/bin/env bash
# Runs a command block of the README as a person would type it: the indented
# lines of the first block after the line holding MARKER, with BUILD_DIR in
# place of build/host and a temporary folder in place of build/own; the run
# must pass and print no ERROR or WARN line the README does not list.
# Usage: readme_road_test.sh README BUILD_DIR MARKER
set -euo pipefail
readme=$1 build=$2 marker=$3
work=$(mktemp -d /tmp/ua_readme_road_XXXXXX)
trap 'rm -rf "$work"' EXIT
block=$(awk -v marker="$marker" '
  index($0, marker) { found = 1; next }
  found && /^    / { inblock = 1; print substr($0, 5); next }
  found && inblock && !/^    / && !/^$/ { exit }
' "$readme")
if [ -z "$block" ]; then
  echo "readme_road_test: no command block after \"$marker\" in $readme" >&2
  exit 1
fi
block=${block//build\/host\//$build/}
block=${block//build\/own/$work/own}
printf '%s\n' "$block" >"$work/road.sh"
echo "=== the README road, as run here:"
cat "$work/road.sh"
cd "$(dirname "$readme")"
bash -euo pipefail "$work/road.sh" | tee "$work/road.log"
grep -q "=== verdict: PASS" "$work/road.log" || { echo "readme_road_test: the road's run did not pass" >&2; exit 1; }
# Every ERROR and WARN line of the passing run (on the terminal or in its
# logs) is one the README lists among the lines a passing run prints by
# design; a number in a line stands as N there.
by_design=$(awk '/A passing run prints these lines/ { found = 1 } found && /^$/ { exit } found { printf "%s ", $0 }' \
  "$readme" | tr -s ' ')
unlisted=0
while IFS= read -r message; do
  [ -n "$message" ] || continue
  case $by_design in
    *"$message"*) ;;
    *) echo "readme_road_test: the run printed \"$message\", which the README does not list" >&2; unlisted=1 ;;
  esac
done < <(cat "$work/road.log" $(find "$work" -name '*.log' ! -name road.log) | tr -d '\r' |
  sed -n 's/^\(ERROR\|WARN\) *\[[0-9]*\] *//p' | sed 's/[0-9][0-9]*/N/g; s/ *$//' | tr -s ' ' | sort -u)
[ $unlisted -eq 0 ] || exit 1
echo "=== the README road passed"
