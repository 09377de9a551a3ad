#!/usr/bin/env bash
# A run asked for no phone after a screenshot run: the screenshot run ends
# with the launcher up and its fake phone still registered in the demo's
# prefix; the run without a phone must take that phone out, or its launcher
# meets a device that does not answer.
# Usage: no_phone_after_a_screenshot.sh BUILD_DIR SCREENSHOT_DIR
set -euo pipefail
build=$1 shots=$2
script="$(dirname "$0")/../../scripts/run-launcher.sh"
registry="$build/demo-prefix/system.reg"
mkdir -p "$shots"
"$script" --build-dir "$build" --screenshot "$shots/with_phone.png"
if ! grep -qi 'ZORVFAKEPHONE' "$registry"; then
  echo "the screenshot run left no phone in $registry: the check below would show nothing" >&2
  exit 1
fi
"$script" --build-dir "$build" --phone none --screenshot "$shots/without_phone.png"
if grep -qi 'ZORVFAKEPHONE' "$registry"; then
  echo "the run without a phone left the earlier run's phone plugged in ($registry)" >&2
  exit 1
fi
echo "no phone left after the run without one"
