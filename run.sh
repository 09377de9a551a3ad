#!/usr/bin/env bash
# Installs what the project needs, builds the host tree and runs the main job:
# the update agent booted on the simulated board.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset host -G Ninja >/dev/null
cmake --build build/host -j "$(nproc)"
if [ -x build/host/update_agent/board/sim/ua_sim ]; then
  exec build/host/update_agent/board/sim/ua_sim "$@"
fi
echo "the simulated board is not built yet"
