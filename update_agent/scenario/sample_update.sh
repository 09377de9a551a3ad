#!/bin/sh
# Runs a whole firmware update of the sample phone on the simulated board:
# builds its eMMC image (the agent's own copy, recovery, amss_fs, amss and
# boot, each with a real delta in a signed package in "cache"), boots the
# agent (one process per boot) until the run is over, and prints the agent's
# log with each stage as the agent enters it, how each boot ended, what the
# end check compared, and the verdict. Every screen the display showed is
# written as a PNG file.
set -eu

usage() {
  cat <<'EOF'
usage: sample_update.sh [BUILD_DIR] [OUT_DIR]
  BUILD_DIR  the host build (default: build/host); must be built already
  OUT_DIR    where the image, logs and screens go (default: BUILD_DIR/sample_update):
             emmc.img, expect.txt, key.der, logs/boot_NN.log and
             screens/boot_NN/frame_NNNN.png; a new or empty folder, or one of
             an earlier run, whose files of these names are replaced and whose
             other files are kept; any other folder is refused
  UA_SCENARIO=NAME picks another scenario (ua_mkimage --list)
EOF
}

for arg in "$@"; do
  case $arg in
    -h|--help) usage; exit 0 ;;
    -*) echo "sample_update: unknown option $arg" >&2; usage >&2; exit 2 ;;
  esac
done
if [ $# -gt 2 ]; then
  echo "sample_update: at most two arguments, BUILD_DIR and OUT_DIR" >&2
  usage >&2
  exit 2
fi

build=${1:-build/host}
out=${2:-$build/sample_update}
tools=$build/update_agent/scenario
scenario=${UA_SCENARIO:-sample}

if [ ! -x "$tools/ua_mkimage" ] || [ ! -x "$tools/ua_run" ]; then
  echo "sample_update: no ua_mkimage/ua_run under $tools: build the host preset first" >&2
  exit 2
fi

# UA_SCENARIO is a plain name of the list, compared as it is (never as a
# pattern), and checked before anything is looked at or written.
names=$("$tools/ua_mkimage" --list | awk '{ print $1 }')
known=
for name in $names; do
  if [ "$name" = "$scenario" ]; then known=yes; fi
done
if [ -z "$known" ]; then
  echo "sample_update: no scenario \"$scenario\"; UA_SCENARIO names one of:" $names >&2
  exit 2
fi
line=$("$tools/ua_mkimage" --list | awk -v name="$scenario" '$1 == name { print; exit }')

# What this script writes into OUT_DIR (ua_run keeps emmc.img.stages beside
# the image while it runs; the marker says the folder is one of its runs).
marker=.sample_update
files="emmc.img emmc.img.stages expect.txt key.der $marker"

# NAME is PREFIX, at least DIGITS decimal digits, then SUFFIX.
numbered() {
  case $1 in "$2"*"$4") ;; *) return 1 ;; esac
  n=${1#"$2"}
  n=${n%"$4"}
  case $n in ''|*[!0-9]*) return 1 ;; esac
  [ ${#n} -ge "$3" ]
}
is_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
is_folder() { [ -d "$1" ] && [ ! -L "$1" ]; }

# The walk over OUT_DIR: every entry is one of the script's own outputs, one
# of their names holding something else (a clash: a folder named emmc.img, a
# link named logs, ...), or someone else's (foreign). A file of one of the
# script's names is its own only in a folder of an earlier run (the marker
# says so); elsewhere it is someone's (a card image of one's own named
# emmc.img). The first clash and the first foreign entry are kept; with
# "remove" the own outputs go.
foreign=
clash=
earlier_run=
seen_foreign() { [ -n "$foreign" ] || foreign=$1; }
seen_clash() { [ -n "$clash" ] || clash=$1; }
exists() { [ -e "$1" ] || [ -L "$1" ]; }
# An entry of one of the script's names: a clash, someone's, or one to remove.
seen_own() {
  if ! is_file "$1"; then seen_clash "$1"
  elif [ -z "$earlier_run" ]; then seen_foreign "$1"
  elif [ "$2" = remove ]; then rm -f "$1"
  fi
}

walk_frames() {  # screens/boot_NN
  for frame in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    exists "$frame" || continue
    if numbered "${frame##*/}" frame_ 4 .png || numbered "${frame##*/}" frame_ 4 .rgb565; then
      seen_own "$frame" "$2"
    else
      seen_foreign "$frame"
    fi
  done
  if [ "$2" = remove ]; then rmdir "$1" 2>/dev/null || true; fi
}

walk_screens() {
  for boot in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    exists "$boot" || continue
    if ! numbered "${boot##*/}" boot_ 2 ""; then seen_foreign "$boot"
    elif ! is_folder "$boot"; then seen_clash "$boot"
    else walk_frames "$boot" "$2"
    fi
  done
}

walk_logs() {
  for log in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    exists "$log" || continue
    if ! numbered "${log##*/}" boot_ 2 .log; then seen_foreign "$log"
    else seen_own "$log" "$2"
    fi
  done
}

walk_out() {
  for entry in "$out"/* "$out"/.[!.]* "$out"/..?*; do
    exists "$entry" || continue
    name=${entry##*/}
    case " $files " in
      *" $name "*) seen_own "$entry" "$1" ;;
      *)
        case $name in
          logs) if is_folder "$entry"; then walk_logs "$entry" "$1"; else seen_clash "$entry"; fi ;;
          screens) if is_folder "$entry"; then walk_screens "$entry" "$1"; else seen_clash "$entry"; fi ;;
          *) seen_foreign "$entry" ;;
        esac ;;
    esac
  done
}

if exists "$out" && [ ! -d "$out" ]; then
  echo "sample_update: $out is not a folder" >&2
  exit 2
fi
if [ -d "$out" ]; then
  if is_file "$out/$marker"; then earlier_run=yes; fi
  walk_out check
  if [ -n "$clash" ]; then
    echo "sample_update: $out holds $clash, which is not what this script writes there: give an empty or new folder" >&2
    exit 2
  fi
  # Another's folder (no marker) is taken only when it holds nothing but
  # empty folders of this script's names; in a folder of an earlier run
  # everything else is kept.
  if [ -n "$foreign" ] && [ -z "$earlier_run" ]; then
    echo "sample_update: $out holds files of its own (such as $foreign): give an empty or new folder" >&2
    exit 2
  fi
fi
if [ -d "$out" ]; then walk_out remove; fi
mkdir -p "$out"
: >"$out/$marker"
echo "=== scenario $scenario: ${line#"$scenario "}"
"$tools/ua_mkimage" --scenario "$scenario" --out "$out/emmc.img" --expect "$out/expect.txt" --key "$out/key.der"
start=$(date +%s.%N)
status=0
"$tools/ua_run" --emmc "$out/emmc.img" --expect "$out/expect.txt" --frames "$out/screens" --logs "$out/logs" || status=$?
end=$(date +%s.%N)
echo "=== wall time of the whole update: $(awk "BEGIN { printf \"%.2f\", $end - $start }") s"
count=$(find "$out/screens" -path '*/boot_*/frame_*.png' | wc -l)
echo "=== $count screen(s) written as PNG under $out/screens (one folder per boot); logs under $out/logs"
if [ $status -eq 0 ]; then
  echo "=== the sample update ended in the expected state"
else
  echo "=== the sample update did NOT end in the expected state (see FAIL lines above)"
fi
exit $status
