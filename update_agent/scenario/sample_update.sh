#!/bin/sh
# Runs a whole firmware update of the sample phone on the simulated board:
# builds its eMMC image, boots the agent (one process per boot) until the run
# is over, prints the agent's log, each boot's end and state, and the
# verdict, and writes every screen the display showed as PNG files.
#
# usage: sample_update.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  the host build (default: build/host); must be built already
#   OUT_DIR    where the image, logs and screens go (default: BUILD_DIR/sample_update)
#   UA_SCENARIO=NAME picks another scenario (ua_mkimage --list)
set -eu

build=${1:-build/host}
out=${2:-$build/sample_update}
tools=$build/update_agent/scenario
scenario=${UA_SCENARIO:-sample}

if ! "$tools/ua_mkimage" --list | grep -q "^$scenario "; then
  echo "sample_update: scenario \"$scenario\" is not built in; using external_only" >&2
  scenario=external_only
fi

rm -rf "$out"
mkdir -p "$out"
echo "=== scenario $scenario"
"$tools/ua_mkimage" --scenario "$scenario" --out "$out/emmc.img" --expect "$out/expect.txt" --key "$out/key.der"
start=$(date +%s.%N)
status=0
"$tools/ua_run" --emmc "$out/emmc.img" --expect "$out/expect.txt" --frames "$out/screens" --logs "$out/logs" || status=$?
end=$(date +%s.%N)
echo "=== wall time of the whole update: $(awk "BEGIN { printf \"%.2f\", $end - $start }") s"
count=$(find "$out/screens" -name '*.png' | wc -l)
echo "=== $count screen(s) written as PNG under $out/screens (one folder per boot)"
exit $status
