#!/usr/bin/env bash
# Builds every preset and runs its tests: host, host with ASan+UBSan, the
# bare-metal ARM image (layout checks), and the Windows launcher under Wine.
# Usage: ./test.sh [preset ...]   (default: host asan arm win64)
set -euo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(host asan arm win64)
failed=()

run_preset() {
  local p=$1
  echo "=== preset $p"
  cmake --preset "$p" -G Ninja >/dev/null
  cmake --build "build/$p" -j "$jobs"
  case $p in
    win64)
      # One Wine prefix per run; a persistent wineserver keeps each test exe's
      # start cheap. Output goes to files: Wine's services inherit pipes.
      export WINEPREFIX="$PWD/build/win64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      [ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1 || true
      wineserver -p >/dev/null 2>&1 || true
      local rc=0
      xvfb-run -a ctest --test-dir "build/$p" --output-on-failure -j "$jobs" >"build/$p/ctest.log" 2>&1 || rc=$?
      wineserver -k >/dev/null 2>&1 || true
      cat "build/$p/ctest.log"
      return $rc ;;
    *)
      ctest --test-dir "build/$p" --output-on-failure -j "$jobs" ;;
  esac
}

for p in "${presets[@]}"; do
  run_preset "$p" || failed+=("$p")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
