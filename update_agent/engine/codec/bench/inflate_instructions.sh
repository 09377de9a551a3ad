#!/bin/sh
# Instructions of the engine's inflate and of zlib's raw inflate on each
# corpus item and level of the codec bench, and of the one-byte stored block
# that gives the fixed cost of a call ("call"), counted by callgrind over the
# inflate calls alone (REPS of each), with the ratio ours / theirs. Unlike
# the bench's times these counts do not move with the machine's load.
#
#   inflate_instructions.sh [BENCH [REPS]]
#     BENCH  the ua_codec_bench executable
#            (default build/host/update_agent/engine/codec/bench/ua_codec_bench)
#     REPS   inflates per count (default 10)
set -eu
bench=${1:-build/host/update_agent/engine/codec/bench/ua_codec_bench}
reps=${2:-10}
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
count() {  # side item level -> instructions per inflate
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --toggle-collect='*inflate_side_once*' \
    "$bench" --inflate-side "$1" "$2" "$3" "$reps" >/dev/null 2>"$tmp/log" || { cat "$tmp/log" >&2; exit 1; }
  total=$(sed -n 's/^summary: //p' "$tmp/out")
  rm -f "$tmp/out"
  echo $((total / reps))
}
printf '%-8s %-6s %14s %14s %7s\n' item level engine zlib ratio
for item in text arm random zeros mixed call; do
  for level in 1 6 9; do
    e=$(count engine $item $level)
    z=$(count zlib $item $level)
    printf '%-8s %-6s %14s %14s %7s\n' $item $level $e $z $(awk "BEGIN{printf \"%.3f\", $e/$z}")
  done
done
