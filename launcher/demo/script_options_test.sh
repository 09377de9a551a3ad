#!/usr/bin/env bash
# The demo script's options as a person mistypes them: an option that takes
# a value given none names what it takes, and the help is the usage text
# alone. None of these gets as far as the build.
# Usage: script_options_test.sh RUN_LAUNCHER_SCRIPT
set -u
script=$1
failed=0
expect() {
  local want=$1
  shift
  local out rc=0
  out=$(env -u DISPLAY "$script" "$@" 2>&1) || rc=$?
  if [ $rc -ne 2 ] || [[ $out != *"$want"* ]]; then
    echo "FAIL: $* gave exit code $rc and: $out (wanted 2 and: $want)"
    failed=1
  fi
}
expect '--phone needs a value: mtp, udisk or none' --phone
expect '--phone needs a value: mtp, udisk or none' --phone --screenshot shot.png
expect '--phone takes mtp, udisk or none' --phone usb
expect '--screenshot needs a value: the PNG file to write' --screenshot
expect '--walk-through needs a value: the folder for the screenshots' --walk-through
expect '--build-dir needs a value: the win64 build folder' --build-dir
expect 'unknown argument: --phones' --phones mtp
help=$("$script" --help) || { echo "FAIL: --help did not end with 0"; failed=1; }
if [[ $help != "# Starts the Windows launcher"* ]] || grep -qv '^#' <<<"$help"; then
  echo "FAIL: --help is not the usage text alone:"
  echo "$help"
  failed=1
fi
[ $failed -eq 0 ] && echo "every mistyped option named what it takes"
exit $failed
