#!/usr/bin/env bash
# The walk-through after a first run that was cut off while Wine made the
# demo's prefix: the prefix folder holds the dosdevices folder and the first
# registry files but no drive_c, as such a cut leaves it. The script must make
# the prefix anew and walk to the end.
# Usage: walk_after_cut_first_run.sh BUILD_DIR SCREENSHOT_DIR
set -euo pipefail
build=$1 shots=$2
prefix="$build/demo-prefix"
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
rm -rf "$prefix"
mkdir -p "$prefix/dosdevices"
printf 'WINE REGISTRY Version 2\n' | tee "$prefix/system.reg" "$prefix/user.reg" >"$prefix/userdef.reg"
exec "$(dirname "$0")/../../scripts/run-launcher.sh" --build-dir "$build" --walk-through "$shots"
