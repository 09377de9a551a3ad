#!/bin/sh
# Runs a whole firmware update of the sample phone on the simulated board:
# builds its eMMC image (the agent's own copy, recovery, amss_fs, amss and
# boot, each with a real delta in a signed package in "cache"), boots the
# agent (one process per boot) until the run is over, and prints the agent's
# log with each stage as the agent enters it, how each boot ended, what the
# end check compared, and the verdict. Every screen the display showed is
# written as a PNG file.
#
# usage: sample_update.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  the host build (default: build/host); must be built already
#   OUT_DIR    where the image, logs and screens go (default: BUILD_DIR/sample_update);
#              a folder of an earlier run is reused, any other non-empty
#              folder is refused: only this script's own outputs are removed
#   UA_SCENARIO=NAME picks another scenario (ua_mkimage --list)
set -eu

build=${1:-build/host}
out=${2:-$build/sample_update}
tools=$build/update_agent/scenario
scenario=${UA_SCENARIO:-sample}

if [ ! -x "$tools/ua_mkimage" ] || [ ! -x "$tools/ua_run" ]; then
  echo "sample_update: no ua_mkimage/ua_run under $tools: build the host preset first" >&2
  exit 2
fi
line=$("$tools/ua_mkimage" --list | grep "^$scenario " || true)
if [ -z "$line" ]; then
  echo "sample_update: no scenario \"$scenario\" (see $tools/ua_mkimage --list)" >&2
  exit 2
fi

# What this script writes into OUT_DIR; nothing else there is removed.
marker=.sample_update
outputs="emmc.img emmc.img.stages expect.txt key.der screens logs $marker"
if [ -e "$out" ] && [ ! -d "$out" ]; then
  echo "sample_update: $out is not a folder" >&2
  exit 2
fi
if [ -d "$out" ] && [ ! -e "$out/$marker" ]; then
  for entry in "$out"/* "$out"/.[!.]* "$out"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    case " $outputs " in
      *" ${entry##*/} "*) ;;
      *)
        echo "sample_update: $out holds files of its own (such as ${entry##*/}): give an empty or new folder" >&2
        exit 2 ;;
    esac
  done
fi
mkdir -p "$out"
for entry in $outputs; do rm -rf "${out:?}/$entry"; done
: >"$out/$marker"
echo "=== scenario $scenario: ${line#"$scenario "}"
"$tools/ua_mkimage" --scenario "$scenario" --out "$out/emmc.img" --expect "$out/expect.txt" --key "$out/key.der"
start=$(date +%s.%N)
status=0
"$tools/ua_run" --emmc "$out/emmc.img" --expect "$out/expect.txt" --frames "$out/screens" --logs "$out/logs" || status=$?
end=$(date +%s.%N)
echo "=== wall time of the whole update: $(awk "BEGIN { printf \"%.2f\", $end - $start }") s"
count=$(find "$out/screens" -name '*.png' | wc -l)
echo "=== $count screen(s) written as PNG under $out/screens (one folder per boot); logs under $out/logs"
if [ $status -eq 0 ]; then
  echo "=== the sample update ended in the expected state"
else
  echo "=== the sample update did NOT end in the expected state (see FAIL lines above)"
fi
exit $status
