#!/usr/bin/env bash
# Starts the Windows launcher under Wine as a person meets it: from a launcher
# folder laid out as on the phone's virtual CD-ROM (Vemtaro.exe, autorun.inf,
# Graphics/ with the dialogs' pictures, Languages/<abbr>/ with
# KDLResources.dll and License.rtf, Drivers/), with a fake phone plugged in
# that holds a setup package. The launcher and the setup in the package are
# signed at build time by a demo publisher whose test root only the demo's
# Wine prefix trusts, so the launcher starts the setup as a released one
# would. Builds the Windows preset (win64) first, showing its progress; a
# first build takes several minutes.
#
# Usage: scripts/run-launcher.sh [--phone mtp|udisk|none] [--screenshot FILE]
#                                [--walk-through DIR] [--build-dir DIR] [--]
#   --phone mtp         a fake portable-device phone with "Phone memory" and
#                       a setup package (the default); udisk: the same phone
#                       as USB mass storage, "Phone memory" its drive M:
#                       (a stand-in configuration manager gives Wine's device
#                       tree the phone's disk and volume); none: no phone
#                       (the install then ends with the no-setup message, so
#                       a walk-through without a phone is refused)
#   --screenshot FILE   no person needed: wait for the main dialog, save a
#                       screenshot of the X display to FILE (PNG), check that
#                       the dialog's window exists, then end the launcher;
#                       FILE's folder is made when missing, and FILE is
#                       replaced only by a new screenshot
#   --walk-through DIR  no person needed: walk the whole install (main
#                       dialog, Install, licence accepted, progress, the
#                       setup's window closed, the launcher's end) and save a
#                       screenshot of each step into DIR (1-main-dialog.png,
#                       2-licence.png, 3-progress.png, 4-setup.png; each of
#                       these four names is replaced only by a new screenshot
#                       of the walk, every other file in DIR is kept);
#                       each step's line shows as it comes; fails at the first
#                       step that does not come, naming the screenshots it
#                       did not make (a file of that name in DIR stays as it
#                       was)
#   --build-dir DIR     the win64 build folder (default build/win64); one
#                       that does not exist or is empty is configured with
#                       the win64 preset; any other folder that is not a
#                       win64 build of this checkout is refused
# Relative paths are taken from the folder the script is started in.
# Without --screenshot or --walk-through a person drives the launcher; when
# it has ended the script says how, and with which exit code. Every run
# plugs in only the phone asked for: one an earlier run left in the prefix
# is taken out first.
# Needs an X display ($DISPLAY); without one, run it under `xvfb-run -a`.
# The launcher runs in a Wine prefix of its own (DIR/demo-prefix); the
# launcher folder and the phone (DIR/demo) are laid out anew on every run.
set -euo pipefail
start=$PWD
# The arguments as given, for the hint without a display.
given_args=("$@")
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
phone=mtp screenshot="" walk="" build=$root/build/win64
# The value of an option that takes one: what it takes is said when it is
# missing (nothing follows, or the next option does).
value_of() {
  case $3 in
    '' | --*) echo "$1 needs a value: $2" >&2; exit 2 ;;
  esac
}
# A path as given, taken from the folder the script was started in.
from_start() {
  case $1 in
    /*) printf '%s' "$1" ;;
    *) printf '%s/%s' "$start" "$1" ;;
  esac
}
while [ $# -gt 0 ]; do
  case $1 in
    --phone) value_of "$1" "mtp, udisk or none" "${2-}"; phone=$2; shift 2 ;;
    --screenshot) value_of "$1" "the PNG file to write" "${2-}"; screenshot=$(from_start "$2"); shift 2 ;;
    --walk-through) value_of "$1" "the folder for the screenshots" "${2-}"; walk=$(from_start "$2"); shift 2 ;;
    --build-dir) value_of "$1" "the win64 build folder" "${2-}"; build=$(from_start "$2"); shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { print }' "$0"; exit 0 ;;
    --) shift; [ $# -eq 0 ] || { echo "unexpected argument after --: $1 (the script takes options only)" >&2; exit 2; } ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
case $phone in mtp|udisk|none) ;; *) echo "--phone takes mtp, udisk or none" >&2; exit 2 ;; esac
# Without a phone the launcher finds no setup and the install ends with the
# no-setup message: the walk's setup step never comes.
if [ "$phone" = none ] && [ -n "$walk" ]; then
  echo "--walk-through with --phone none: without a phone the launcher finds no setup, so the walk's last steps never come; give --phone mtp or udisk, or --screenshot FILE for the main dialog alone" >&2
  exit 2
fi
if [ -n "$screenshot" ] && [ -n "$walk" ]; then
  echo "--screenshot and --walk-through go one at a time: the walk saves its own screenshot of the main dialog (1-main-dialog.png)" >&2
  exit 2
fi
# The build folder's paths reach the Windows programs as Windows paths (drive
# Z: of the prefix), which cannot hold these characters.
case $build in
  *[\\\":*?\<\>\|]*)
    echo "--build-dir $build: a Windows path cannot hold any of \\ \" : * ? < > |, and the launcher folder is laid out in it" >&2
    exit 2 ;;
esac
# The script lays out DIR/demo and DIR/demo-prefix anew: it takes only a
# win64 build folder of this checkout, or a missing or empty folder to
# configure as one, never a folder of other files.
if [ -e "$build" ] && [ ! -d "$build" ]; then
  echo "--build-dir $build is not a folder" >&2
  exit 2
fi
if [ -d "$build" ] && [ -n "$(ls -A "$build")" ]; then
  cache=$build/CMakeCache.txt
  if [ ! -f "$cache" ]; then
    echo "--build-dir $build holds files and is no build folder (no CMakeCache.txt): give a win64 build folder, or a new or empty one" >&2
    exit 2
  fi
  if ! grep -q '^CMAKE_TOOLCHAIN_FILE:.*/toolchain-mingw64\.cmake$' "$cache"; then
    echo "--build-dir $build is a build folder of another preset, not of win64" >&2
    exit 2
  fi
  source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  if [ "$(cd "$source_dir" 2>/dev/null && pwd -P)" != "$(pwd -P)" ]; then
    echo "--build-dir $build is the win64 build of another checkout ($source_dir)" >&2
    exit 2
  fi
fi
if [ -n "$walk" ] && [ -e "$walk" ] && [ ! -d "$walk" ]; then
  echo "--walk-through $walk is not a folder" >&2
  exit 2
fi
# The nearest folder of a path that exists, to see that one below it can be
# made and written.
existing_above() {
  local path=$1
  while [ ! -e "$path" ]; do path=$(dirname "$path"); done
  printf '%s' "$path"
}
# A folder the script will write into (made when missing): refused before
# the launcher runs when it cannot be.
check_writable_folder() {
  local option=$1 folder=$2 above
  above=$(existing_above "$folder")
  if [ ! -d "$above" ]; then
    echo "$option: $above is a file, so the folder $folder cannot be made" >&2
    exit 2
  fi
  if [ ! -w "$above" ] || [ ! -x "$above" ]; then
    echo "$option: the folder $above cannot be written" >&2
    exit 2
  fi
}
if [ -n "$screenshot" ]; then
  case $screenshot in
    */) echo "--screenshot $screenshot: names a folder, not the PNG file to write" >&2; exit 2 ;;
  esac
  if [ -d "$screenshot" ]; then
    echo "--screenshot $screenshot is a folder, not the PNG file to write" >&2
    exit 2
  fi
  if [ -e "$screenshot" ] && [ ! -f "$screenshot" ]; then
    echo "--screenshot $screenshot is no file a screenshot can replace" >&2
    exit 2
  fi
  check_writable_folder --screenshot "$(dirname "$screenshot")"
fi
[ -z "$walk" ] || check_writable_folder --walk-through "$walk"
if [ -z "${DISPLAY:-}" ]; then
  hint=""
  [ ${#given_args[@]} -eq 0 ] || hint=$(printf ' %q' "${given_args[@]}")
  echo "no X display: run it as  xvfb-run -a $0${hint}  or from a desktop session" >&2
  exit 2
fi

# Build what the folder is made of (a no-op when it is up to date), with the
# build's own progress lines.
echo "building the Windows launcher and its demo (preset win64, in $build; a first build takes several minutes)"
[ -f "$build/build.ninja" ] || cmake --preset win64 -G Ninja -B "$build"
cmake --build "$build" --target vemtaro_demo -j "${JOBS:-3}"

demo=$(cd "$build" && pwd)/demo
cdrom=$demo/cdrom tools=$demo/tools phone_root=$demo/phone
rm -rf "$demo"
mkdir -p "$cdrom/Graphics" "$cdrom/Drivers" "$tools"
signing=$build/launcher/demo/signing
cp "$signing/vemtaro_a.exe" "$cdrom/Vemtaro.exe"
cp "$build/standins/Graphics/Plenk.dll" "$build/launcher/demo/Graphics/Banner.png" \
   "$build/launcher/demo/Graphics/Logo.png" "$cdrom/Graphics/"
printf 'dialog/text=1F2A44\n' >"$cdrom/Graphics/Plenk.thm"
# The launcher's languages as the build lists them, each with its resource
# library and the demo's licence text (launcher/demo/licences/<abbr>.txt).
languages=$(cat "$build/standins/Languages/languages.txt")
for abbr in $languages; do
  mkdir -p "$cdrom/Languages/$abbr"
  cp "$build/standins/Languages/$abbr/KDLResources.dll" "$cdrom/Languages/$abbr/"
done
cp "$build/launcher/demo/vemtaro_demo_phone.exe" "$build/launcher/install/standins/mtp_present.dll" \
   "$build/launcher/install/standins/fake_phone_shim.dll" "$build/filebrowsing/tests/fake_wpd.dll" \
   "$build/launcher/net/launcher_net_test_root.exe" "$tools/"
mkdir -p "$tools/device_tree"
cp "$build/standins/device_tree/cfgmgr32.dll" "$tools/device_tree/"
printf 'The phone drivers of the demo phone: none are needed under Wine.\r\n' >"$cdrom/Drivers/ReadMe.txt"

# autorun.inf, the licence texts (RTF in UTF-16 without a byte-order mark)
# and the phone's setup package.
python3 - "$cdrom" "$phone_root" "$signing/setup_a.exe" "$root/launcher/demo/licences" $languages <<'PY'
import os, sys, zipfile
cdrom, phone, setup, licence_texts = sys.argv[1:5]
languages = sys.argv[5:]
app = "{6C1F5E1A-3B7D-4C2E-9A51-7E0D2B8F4A10}"
with open(os.path.join(cdrom, "autorun.inf"), "w", newline="\r\n") as f:
    f.write("[autorun]\nopen=Vemtaro.exe\nicon=Vemtaro.exe\n\n"
            "[General]\nAppGUID=%s\nVersion=1.2.3\n\n"
            "[%s]\nSetupPkgFile=KrundellSuite_%%Version%%.zip\nSetupCmdline=/lang=%%Locale%% /quiet\n"
            "Logo=Logo.png\nBanner=Banner.png\n\n"
            "[Web]\nSupport.Http.Url=\n" % (app, app))
for abbr in languages:
    # Line 1 the title, line 2 the text (RTF, 8-bit characters as \'xx).
    source = os.path.join(licence_texts, abbr + ".txt")
    if not os.path.isfile(source):
        sys.exit("no demo licence text for the language %s: %s is missing" % (abbr, source))
    with open(source, encoding="ascii") as f:
        title, text = (f.read().split("\n") + ["", ""])[:2]
    rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20{\\b %s}\\par\\par %s\\par}" % (title, text)
    with open(os.path.join(cdrom, "Languages", abbr, "License.rtf"), "wb") as f:
        f.write(rtf.encode("utf-16-le"))
folder = os.path.join(phone, "Phone memory", "Morbiquen", "Applications")
os.makedirs(folder)
os.makedirs(os.path.join(phone, "Phone memory", "Music"))
with zipfile.ZipFile(os.path.join(folder, "KrundellSuite_3.1.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.write(setup, "Setup.exe")
    z.writestr("data/readme.txt", "Krundell Suite 3.1, demo package\r\n")
PY

export WINEPREFIX="$build/demo-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX=$(mkdir -p "$WINEPREFIX" && cd "$WINEPREFIX" && pwd)
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }
phone_arg=-
[ "$phone" = none ] || phone_arg=$(winpath "$phone_root")
# The mass-storage phone's volume: its "Phone memory" as drive M: of the
# prefix while the script runs, linked before Wine starts, as Wine takes its
# drive letters from the prefix's dosdevices folder when it starts.
phone_opts=()
udisk_drive="$WINEPREFIX/dosdevices/m:"
wineserver -k >/dev/null 2>&1 || true
# Wine makes a new prefix only in a folder it finds empty (a folder already
# holding dosdevices/ leaves its first boot waiting for ever), and a first boot
# cut off halfway leaves a prefix that cannot start. So the prefix is made
# whole, alone, and marked; one without the mark is made anew.
prefix_mark="$WINEPREFIX/.demo-prefix-ready"
if [ ! -f "$prefix_mark" ]; then
  echo "making the demo's Wine prefix ($WINEPREFIX)"
  find "$WINEPREFIX" -mindepth 1 -delete
  wineboot --init >/dev/null 2>&1 </dev/null || true
  wineserver -w || true
  if [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
    echo "wineboot did not make the prefix $WINEPREFIX" >&2
    exit 1
  fi
  touch "$prefix_mark"
fi
rm -f "$udisk_drive"
if [ "$phone" = udisk ]; then
  ln -sfn "$phone_root/Phone memory" "$udisk_drive"
  trap 'rm -f "$udisk_drive"' EXIT
  phone_opts=(--mass-storage M:)
fi
wineboot --init >/dev/null 2>&1 </dev/null || true
# The demo publisher's root is trusted in this prefix only.
wine "$tools/launcher_net_test_root.exe" add "$signing/root.der" "Zorv Code Signing Test Root" </dev/null

if [ -z "$screenshot" ] && [ -z "$walk" ]; then
  echo "launcher folder: $cdrom"
  [ "$phone" = none ] || echo "fake phone: $phone_root (setup package in Phone memory/Morbiquen/Applications)"
  [ "$phone" != udisk ] || echo "as USB mass storage: Phone memory is drive M:"
  rc=0
  wine "$tools/vemtaro_demo_phone.exe" "$(winpath "$cdrom")" "$phone_arg" "${phone_opts[@]}" </dev/null || rc=$?
  wineserver -w || true
  exit $rc
fi

# Runs the demo phone over the launcher folder with the given options, its
# output written to the demo's log (Wine's services must not hold a pipe of
# ours) and shown line by line as it grows.
run_demo_phone() {
  local rc=0 runner
  : >"$demo/run.log"
  wine "$tools/vemtaro_demo_phone.exe" "$(winpath "$cdrom")" "$phone_arg" "${phone_opts[@]}" "$@" \
    >>"$demo/run.log" 2>&1 </dev/null &
  runner=$!
  tail -n +1 -F --pid="$runner" "$demo/run.log" 2>/dev/null || true
  wait "$runner" || rc=$?
  return $rc
}

if [ -n "$walk" ]; then
  # The walk's screenshots, by the names the demo phone gives them
  # (launcher/demo/demo_phone.cpp). They are made in the demo folder, which
  # is the script's own and whose path Wine can hand over whole, and then
  # moved into DIR: only these names are replaced there, every other file
  # stays, and DIR may hold any character.
  shot_names="1-main-dialog.png 2-licence.png 3-progress.png 4-setup.png"
  shots=$demo/walk-through
  mkdir -p "$walk" "$shots"
  rc=0
  run_demo_phone --walk-through "$(winpath "$shots")" || rc=$?
  wineserver -k >/dev/null 2>&1 || true
  # A screenshot of this walk replaces the file of its name in DIR; a name
  # the walk did not reach leaves DIR's file of that name as it was.
  missing=""
  for name in $shot_names; do
    if [ -f "$shots/$name" ]; then
      mv -f "$shots/$name" "$walk/$name"
    else
      missing="$missing $name"
    fi
  done
  if [ -n "$missing" ]; then
    echo "the walk-through made no screenshot of:$missing (any file of these names in $walk is not of this walk and was left as it was)" >&2
    [ $rc -ne 0 ] || rc=1
  fi
  if [ -n "$(ls -A "$shots")" ]; then
    echo "the walk-through wrote screenshots the script does not know (left in $shots): $(ls -A "$shots" | tr '\n' ' ')" >&2
    rc=1
  fi
  [ $rc -ne 0 ] || echo "walk-through done, screenshots in $walk"
  exit $rc
fi

# Screenshot road: the main dialog must come up and be an X window. The
# picture is taken into the demo folder first and replaces FILE only whole.
mkdir -p "$(dirname "$screenshot")"
rc=0
run_demo_phone --until-main-dialog || rc=$?
if [ $rc -eq 0 ]; then
  import -window root "$demo/screenshot.png" || rc=$?
  [ $rc -ne 0 ] || mv -f "$demo/screenshot.png" "$screenshot" || rc=$?
  if xwininfo -root -tree | grep -q '"Zorv PC Software"'; then
    echo "main dialog window: $(xwininfo -root -tree | grep '"Zorv PC Software"' | head -1 | sed 's/^ *//')"
  else
    echo "no X window named \"Zorv PC Software\"" >&2
    rc=1
  fi
fi
wineserver -k >/dev/null 2>&1 || true
[ $rc -ne 0 ] || echo "screenshot: $screenshot"
exit $rc
