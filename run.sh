#!/usr/bin/env bash
# Installs what the project needs, builds the host tree and runs the main job:
# a whole firmware update of the sample phone by the update agent on the
# simulated board (eMMC image with signed delta packages in "cache", one
# process per boot until the run is over, end checks of every partition).
# Arguments go to the sample run: [OUT_DIR]; UA_SCENARIO=NAME picks another
# scenario.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset host -G Ninja >/dev/null
cmake --build build/host -j "$(nproc)"
exec update_agent/scenario/sample_update.sh build/host "${1:-build/host/sample_update}"
