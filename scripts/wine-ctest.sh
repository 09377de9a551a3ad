#!/bin/sh
# Runs the Windows tests of one build folder under Wine, inside the X display
# that xvfb-run gives this script. The wineserver and Wine's desktop process
# start here, after the display exists: a desktop process started without one
# stays without one for the server's whole life, and every window a later test
# creates fails. A persistent server keeps each test exe's start cheap; its
# services' output goes to /dev/null. Tests run one at a time: trace lines go
# to whichever "Pardwin" window exists, so two tests at once would read each
# other's lines.
# Usage (under xvfb-run): scripts/wine-ctest.sh BUILD_DIR LOG_FILE
build=$1 log=$2
wineserver -p >/dev/null 2>&1 </dev/null || true
wineboot --init >/dev/null 2>&1 </dev/null || true
rc=0
ctest --test-dir "$build" --output-on-failure --timeout 300 -j 1 >"$log" 2>&1 || rc=$?
wineserver -k >/dev/null 2>&1 || true
exit $rc
