#!/bin/sh
# Runs one Windows test program under Wine for CTest. Its output goes through a
# file: Wine's service processes inherit the standard handles of the program
# that started them and outlive it, so a pipe they hold would never close.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
wine "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
