#!/usr/bin/env bash
# Runs the README's road for profiling one case by hand as a person types it:
# the indented lines after "To profile one case by hand:", with BUILD_DIR in
# place of build/host and a folder of this test's own, not yet made, in
# place of /tmp/case and /tmp/out. The road must end well, and the apply
# must rebuild the case's new image.
# Usage: profiling_road_test.sh README BUILD_DIR
set -euo pipefail
readme=$1 build=$2
work=$(mktemp -d /tmp/ua_profiling_road_XXXXXX)
trap 'rm -rf "$work"' EXIT
block=$(awk '
  index($0, "To profile one case by hand:") { found = 1; next }
  found && /^    / { inblock = 1; print substr($0, 5); next }
  found && inblock && !/^    / && !/^$/ { exit }
' "$readme")
if [ -z "$block" ]; then
  echo "profiling_road_test: no command block after \"To profile one case by hand:\" in $readme" >&2
  exit 1
fi
block=${block//build\/host\//$build/}
block=${block//\/tmp\/case/$work/new folder/case}
block=${block//\/tmp\/out/$work/out}
# The folder's name holds a space: the road's words are quoted here as a
# person would quote such a path.
block=${block//$work\/new folder/\"$work/new folder\"}
if ! command -v perf >/dev/null || ! perf record -o "$work/probe.data" true >/dev/null 2>&1; then
  echo "perf cannot record here: the road runs without it"
  block=${block//perf record -g /}
fi
printf '%s\n' "$block" >"$work/road.sh"
echo "=== the README road, as run here:"
cat "$work/road.sh"
cd "$work"
bash -euo pipefail "$work/road.sh"
cmp "$work/out" "$work/new folder/case/new" || { echo "profiling_road_test: the apply did not rebuild new" >&2; exit 1; }
echo "=== the README road passed"
