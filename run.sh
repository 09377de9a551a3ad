#!/usr/bin/env bash
# Installs what the project needs, builds the host tree and runs the main job:
# a whole firmware update of the sample phone by the update agent on the
# simulated board (eMMC image with signed delta packages in "cache", one
# process per boot until the run is over, end checks of every partition).
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: ./run.sh [OUT_DIR]
  installs the packages the project needs, builds the host preset and runs
  the sample phone's whole update (update_agent/scenario/sample_update.sh);
  OUT_DIR  where the image, logs and screens go (default: build/host/sample_update
           of this checkout; a relative OUT_DIR is taken from the folder
           run.sh is started in)
  UA_SCENARIO=NAME picks another scenario (ua_mkimage --list)
USAGE
}

case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "run.sh: one argument at most, OUT_DIR" >&2
  usage >&2
  exit 2
fi
out=${1:-}
case $out in
  "" | /*) ;;
  *) out=$PWD/$out ;;
esac
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset host -G Ninja >/dev/null
cmake --build build/host -j "$(nproc)"
exec update_agent/scenario/sample_update.sh build/host "${out:-build/host/sample_update}"
