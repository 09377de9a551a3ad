#!/usr/bin/env bash
# The demo script's options as a person mistypes them: an option that takes
# a value given none names what it takes, the help is the usage text alone,
# a build folder the script must not lay out its demo in (a path Windows
# cannot name, a folder of other files, another preset's or another
# checkout's build) and a walk-through folder that is a file are refused
# with their cause, leaving them as they were; so are a walk without a phone
# (it can never finish), a screenshot file that is a folder or lies below a
# file, and a word after "--". None of these gets as far as
# the build. A new build folder is configured where --build-dir names it,
# a relative one taken from the folder the script is started in (over a
# stand-in cmake that stops at the build).
# Usage: script_options_test.sh RUN_LAUNCHER_SCRIPT
set -u
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
checkout=$(cd "$(dirname "$script")/.." && pwd -P)
work=$(mktemp -d /tmp/zorv_run_launcher_XXXXXX)
trap 'rm -rf "$work"' EXIT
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

# Build folders the script must not take, each refused with its cause.
mkdir -p "$work/a\"b" "$work/mine/demo" "$work/host" "$work/other"
printf 'mine\n' >"$work/mine/demo/notes.txt"
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$checkout" >"$work/host/CMakeCache.txt"
printf 'CMAKE_TOOLCHAIN_FILE:FILEPATH=/elsewhere/cmake/toolchain-mingw64.cmake\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' \
  "$work" >"$work/other/CMakeCache.txt"
printf 'a file\n' >"$work/file"
expect "a Windows path cannot hold any of" --build-dir "$work/a\"b"
expect "a Windows path cannot hold any of" --build-dir "$work/c:d"
expect "holds files and is no build folder" --build-dir "$work/mine"
[ "$(cat "$work/mine/demo/notes.txt")" = mine ] || { echo "FAIL: a refused folder lost its file"; failed=1; }
expect "is a build folder of another preset, not of win64" --build-dir "$work/host"
expect "is the win64 build of another checkout ($work)" --build-dir "$work/other"
expect "--build-dir $work/file is not a folder" --build-dir "$work/file"
expect "--walk-through $work/file is not a folder" --walk-through "$work/file"

# Walks and screenshots that cannot succeed are refused before anything is
# built or written, and a person's file named like a screenshot stays.
mkdir -p "$work/shots"
printf 'my own setup picture\n' >"$work/shots/4-setup.png"
expect "--walk-through with --phone none: without a phone the launcher finds no setup" \
  --phone none --walk-through "$work/shots"
expect "--walk-through with --phone none" --walk-through "$work/shots" --phone none
[ "$(cat "$work/shots/4-setup.png")" = "my own setup picture" ] ||
  { echo "FAIL: a refused walk changed the person's 4-setup.png"; failed=1; }
expect "--screenshot and --walk-through go one at a time" --screenshot "$work/shot.png" --walk-through "$work/shots"
expect "--screenshot $work/shots is a folder, not the PNG file to write" --screenshot "$work/shots"
expect "--screenshot $work/shots/: names a folder" --screenshot "$work/shots/"
expect "--screenshot: $work/file is a file, so the folder $work/file/sub cannot be made" \
  --screenshot "$work/file/sub/shot.png"
expect "--walk-through: $work/file is a file, so the folder $work/file/walk cannot be made" \
  --walk-through "$work/file/walk"
[ "$(cat "$work/file")" = "a file" ] || { echo "FAIL: a refused path changed the file in its way"; failed=1; }
# "--" ends the options; the script takes no other word.
expect "unexpected argument after --: extra" -- extra
# Without a display the hint repeats the person's own arguments, quoted, and
# nothing is made yet.
expect "run it as  xvfb-run -a $script --phone udisk --walk-through $(printf %q "$work/my shots") --  or" \
  --phone udisk --walk-through "$work/my shots" --
[ ! -e "$work/my shots" ] || { echo "FAIL: the walk's folder was made before the display was found missing"; failed=1; }

# A new build folder is configured there (a stand-in cmake records its
# calls and stops at the build; the X display is not needed so far).
mkdir -p "$work/bin" "$work/start"
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
echo "$*" >>"$(dirname "$0")/cmake.log"
case "$1" in --build) exit 3 ;; esac
exit 0
STUB
chmod +x "$work/bin/cmake"
rc=0
(cd "$work/start" && env -u JOBS PATH="$work/bin:$PATH" DISPLAY=:none "$script" --build-dir new-build >/dev/null 2>&1) || rc=$?
want="--preset win64 -G Ninja -B $work/start/new-build
--build $work/start/new-build --target vemtaro_demo -j 3"
if [ $rc -ne 3 ] || [ "$(cat "$work/bin/cmake.log" 2>/dev/null)" != "$want" ]; then
  echo "FAIL: --build-dir new-build (from $work/start) gave $rc and configured and built:"
  cat "$work/bin/cmake.log" 2>/dev/null
  echo "(wanted: $want)"
  failed=1
fi
[ $failed -eq 0 ] && echo "every mistyped option and every folder the script must not take named its cause"
exit $failed
