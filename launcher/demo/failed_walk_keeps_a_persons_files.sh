#!/usr/bin/env bash
# A walk-through that fails halfway, into a folder of a person's own that
# holds files named like all four screenshots: the screenshots the walk made
# replace theirs, the others stay as they were, and the script names the
# ones it did not make. Runs the script over a build folder of stand-in
# files, with stand-ins for cmake and Wine whose demo phone makes the first
# two screenshots and then fails (no Windows build, no Wine, no display).
# Usage: failed_walk_keeps_a_persons_files.sh RUN_LAUNCHER_SCRIPT
set -euo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
checkout=$(cd "$(dirname "$script")/.." && pwd -P)
work=$(mktemp -d /tmp/zorv_failed_walk_XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "failed_walk_keeps_a_persons_files: $*" >&2; exit 1; }

# The build folder: a win64 build of this checkout as far as the script
# looks, holding a stand-in for each file it lays out.
build=$work/build
mkdir -p "$build"
printf 'CMAKE_TOOLCHAIN_FILE:FILEPATH=%s/cmake/toolchain-mingw64.cmake\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' \
  "$checkout" "$checkout" >"$build/CMakeCache.txt"
: >"$build/build.ninja"
for f in launcher/demo/signing/vemtaro_a.exe launcher/demo/signing/setup_a.exe launcher/demo/signing/root.der \
  standins/Graphics/Plenk.dll launcher/demo/Graphics/Banner.png launcher/demo/Graphics/Logo.png \
  standins/Languages/ENU/KDLResources.dll launcher/demo/vemtaro_demo_phone.exe \
  launcher/install/standins/mtp_present.dll launcher/install/standins/fake_phone_shim.dll \
  filebrowsing/tests/fake_wpd.dll launcher/net/launcher_net_test_root.exe standins/device_tree/cfgmgr32.dll; do
  mkdir -p "$(dirname "$build/$f")"
  printf 'stand-in\n' >"$build/$f"
done
printf 'ENU\n' >"$build/standins/Languages/languages.txt"

# Stand-ins for the tools: cmake builds nothing; Wine's prefix is a folder;
# the demo phone's walk makes its first two screenshots and fails.
bin=$work/bin
mkdir -p "$bin"
printf '#!/bin/sh\nexit 0\n' >"$bin/cmake"
printf '#!/bin/sh\nexit 0\n' >"$bin/wineserver"
printf '#!/bin/sh\nmkdir -p "$WINEPREFIX/drive_c/windows"\n' >"$bin/wineboot"
cat >"$bin/wine" <<'STUB'
#!/bin/bash
case $1 in *vemtaro_demo_phone.exe) ;; *) exit 0 ;; esac
while [ $# -gt 0 ] && [ "$1" != --walk-through ]; do shift; done
shots=$(printf '%s' "${2#Z:}" | tr '\\' /)
for name in 1-main-dialog.png 2-licence.png; do
  printf 'new %s\n' "$name" >"$shots/$name"
  echo "step $name"
done
echo "step 3-progress.png did not come" >&2
exit 1
STUB
chmod +x "$bin"/*

folder="$work/my pictures"
mkdir -p "$folder"
for name in 1-main-dialog.png 2-licence.png 3-progress.png 4-setup.png holiday.png; do
  printf 'my own %s\n' "$name" >"$folder/$name"
done
rc=0
out=$(PATH="$bin:$PATH" DISPLAY=:none "$script" --build-dir "$build" --walk-through "$folder" 2>&1) || rc=$?
echo "$out"
[ $rc -ne 0 ] || fail "the failed walk ended with 0"
for name in 1-main-dialog.png 2-licence.png; do
  [ "$(cat "$folder/$name")" = "new $name" ] || fail "$name is not the walk's new screenshot"
done
for name in 3-progress.png 4-setup.png holiday.png; do
  [ "$(cat "$folder/$name")" = "my own $name" ] || fail "the person's $name did not stay as it was"
done
[[ $out == *"the walk-through made no screenshot of: 3-progress.png 4-setup.png"* ]] ||
  fail "the script did not name the screenshots it did not make"
echo "the failed walk replaced only the screenshots it made and named the others"
