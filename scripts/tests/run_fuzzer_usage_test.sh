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

# A corpus folder the script did not make is someone's: refused, kept whole.
# One it made (its mark beside it) is made afresh from the seeds.
cat >"$work/writer" <<'EOT'
#!/bin/sh
printf 'seed\n' >"$1/from-writer"
EOT
cat >"$work/fuzzer" <<'EOT'
#!/bin/sh
for a; do last=$a; done
ls "$last" >"$last/../listed"
EOT
chmod +x "$work/writer" "$work/fuzzer"
rc=0
out=$("$script" "$work/fuzzer" "$work/writer" "$work/run" 1 64 2>&1) || rc=$?
[ $rc = 2 ] && [[ $out == *"was not made by this script"* ]] || fail "a person's corpus folder: ended with $rc: $out"
[ "$(cat "$work/run/corpus/seed")" = kept ] && [ ! -e "$work/run/corpus/from-writer" ] ||
  fail "a person's corpus folder was changed"
mkdir -p "$work/own"
for round in 1 2; do
  "$script" "$work/fuzzer" "$work/writer" "$work/own" 1 64 >/dev/null 2>&1 || fail "run $round of the script's own folder failed"
  [ "$(cat "$work/own/listed")" = from-writer ] || fail "run $round listed: $(cat "$work/own/listed")"
  printf 'found by the fuzzer\n' >"$work/own/corpus/0123abcd"
done
echo "run-fuzzer.sh prints its usage on --help and on too few arguments, and keeps a corpus folder it did not make"
