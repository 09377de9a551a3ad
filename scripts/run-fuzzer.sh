#!/bin/sh
# One bounded libFuzzer run, as the fuzz preset's CTest tests call it:
#   run-fuzzer.sh FUZZER SEED_WRITER WORK_DIR SECONDS MAX_LEN [libFuzzer options...]
# The corpus starts afresh from the seeds the writer makes, the run stops
# after SECONDS, and a crash (or a leak, a sanitizer report, a time-out of
# one input) ends it with a nonzero status; its input is kept in WORK_DIR.
# WORK_DIR/corpus is replaced only when an earlier run of this script made it.
set -eu
usage() { awk 'NR > 1 && !/^#/ { exit } NR > 1 { print }' "$0"; }
case ${1-} in
  -h|--help) usage; exit 0 ;;
esac
if [ $# -lt 5 ]; then
  echo "run-fuzzer.sh needs FUZZER SEED_WRITER WORK_DIR SECONDS MAX_LEN (got $# arguments):" >&2
  usage >&2
  exit 2
fi
fuzzer=$1 writer=$2 work=$3 seconds=$4 max_len=$5
shift 5
# The corpus folder is replaced only when this script made it (the mark
# beside it says so); a folder of that name that is someone else's is kept.
corpus=$work/corpus mark=$work/corpus.run-fuzzer
if [ -e "$corpus" ] || [ -L "$corpus" ]; then
  if [ ! -f "$mark" ]; then
    echo "run-fuzzer.sh: $corpus was not made by this script (no $mark beside it); move it away or name another WORK_DIR" >&2
    exit 2
  fi
  rm -rf "$corpus"
fi
mkdir -p "$corpus"
: >"$mark"
"$writer" "$work/corpus"
exec "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/corpus"
