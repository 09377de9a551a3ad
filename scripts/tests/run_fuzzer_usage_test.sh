#!/usr/bin/env bash
# run-fuzzer.sh as a person calls it by hand: --help (and -h) prints its
# usage and ends with 0; too few arguments name what it needs, print the
# usage and end with 2, before any folder is made or removed.
# Usage: run_fuzzer_usage_test.sh PATH/TO/run-fuzzer.sh
set -uo pipefail
script=$1
work=$(mktemp -d /tmp/zorv_run_fuzzer_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "run_fuzzer_usage_test: $*" >&2; exit 1; }
for flag in --help -h; do
  out=$("$script" "$flag" 2>&1) || fail "$flag did not end with 0: $out"
  [[ $out == "# One bounded libFuzzer run"* ]] && ! grep -qv '^#' <<<"$out" || fail "$flag printed: $out"
done
mkdir -p "$work/run/corpus"
printf 'kept\n' >"$work/run/corpus/seed"
for args in "" "fuzzer" "fuzzer writer $work/run 10"; do
  rc=0
  # shellcheck disable=SC2086
  out=$("$script" $args 2>&1) || rc=$?
  [ $rc = 2 ] || fail "'$args' ended with $rc: $out"
  [[ $out == "run-fuzzer.sh needs FUZZER SEED_WRITER WORK_DIR SECONDS MAX_LEN"*"# One bounded libFuzzer run"* ]] ||
    fail "'$args' printed: $out"
done
[ "$(cat "$work/run/corpus/seed")" = kept ] || fail "a refused call touched the work folder"
echo "run-fuzzer.sh prints its usage on --help and on too few arguments"
