#!/usr/bin/env bash
# Builds every preset and runs its tests: host, host with ASan+UBSan, the
# bare-metal ARM image (layout checks), the Windows launcher under Wine, and
# the libFuzzer targets (each fuzzes for a bounded time; a crash fails).
# Every preset is built with warnings as errors (ZORV_WARNINGS_AS_ERRORS).
# Usage: ./test.sh [preset ...]   (default: arm host asan win64 fuzz; the ARM
# image comes first so the host builds can run it on the emulated core;
# a name that is none of these is refused before anything is built)
#        ./test.sh --help          (this text)
# The presets run one after another with every processor, each test's result
# line printed as the test ends (and kept in build/PRESET/ctest.log);
# TEST_PARALLEL=1 builds and tests those after the ARM image side by side,
# each with half the processors, printing their output preset by preset when
# all are done (about half the time, but the Wine network tests are less
# steady under that load).
set -euo pipefail
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc)}
known=(arm host asan win64 fuzz)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=("${known[@]}")
for p in "${presets[@]}"; do
  case $p in
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { print }' "$0"; exit 0 ;;
  esac
  case " ${known[*]} " in
    *" $p "*) ;;
    *) echo "unknown preset: $p (the presets are: ${known[*]}; ./test.sh --help)" >&2; exit 2 ;;
  esac
done
failed=()

# Runs one preset's tests (extra arguments go to ctest), printing each
# result line as it comes and keeping the whole output in its log.
run_ctest() {
  local p=$1
  shift
  ctest --test-dir "build/$p" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "build/$p/ctest.log"
  return "${PIPESTATUS[0]}"
}

run_preset() {
  local p=$1
  echo "=== preset $p"
  rm -f "build/$p/ctest.log"
  # A compiler warning in the project's own code fails the build here.
  cmake --preset "$p" -G Ninja -DZORV_WARNINGS_AS_ERRORS=ON >/dev/null || return 1
  case $p in
    fuzz) cmake --build "build/$p" -j "$jobs" --target zorv_fuzzers || return 1 ;;
    *) cmake --build "build/$p" -j "$jobs" || return 1 ;;
  esac
  case $p in
    win64)
      # One Wine prefix per run, made inside the X display (see the script).
      export WINEPREFIX="$PWD/build/win64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      # The script writes the log itself (Wine's services must not hold a
      # pipe of ours); it is followed as it grows.
      local rc=0 runner
      timeout 1800 xvfb-run -a scripts/wine-ctest.sh "build/$p" "build/$p/ctest.log" &
      runner=$!
      tail -n +1 -F --pid="$runner" "build/$p/ctest.log" 2>/dev/null || true
      wait "$runner" || rc=$?
      return $rc ;;
    fuzz)
      # Only the fuzz runs (label "fuzz"), side by side.
      run_ctest "$p" -L fuzz ;;
    *)
      run_ctest "$p" ;;
  esac
}

# Adds up the closing line of every preset's CTest run.
passed=0; failed_tests=0
count_tests() {
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "build/$1/ctest.log" 2>/dev/null | tail -1) || return 0
  [ -n "$line" ] || return 0
  local f t
  f=$(sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  t=$(sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + t - f)); failed_tests=$((failed_tests + f))
}

first=(); rest=()
for p in "${presets[@]}"; do
  if [ "$p" = arm ]; then first+=("$p"); else rest+=("$p"); fi
done
for p in "${first[@]}"; do
  run_preset "$p" || failed+=("$p")
  count_tests "$p"
done
if [ "${TEST_PARALLEL:-0}" != 1 ] || [ ${#rest[@]} -le 1 ]; then
  for p in "${rest[@]}"; do
    run_preset "$p" || failed+=("$p")
    count_tests "$p"
  done
else
  all_jobs=$jobs
  jobs=$(( all_jobs / 2 > 2 ? all_jobs / 2 : 2 ))
  mkdir -p build
  for p in "${rest[@]}"; do
    rm -f "build/$p.rc"
    (
      rc=0
      run_preset "$p" || rc=1
      echo "$rc" >"build/$p.rc"
    ) >"build/$p.run.log" 2>&1 &
  done
  wait
  for p in "${rest[@]}"; do
    cat "build/$p.run.log"
    [ "$(cat "build/$p.rc" 2>/dev/null)" = 0 ] || failed+=("$p")
    count_tests "$p"
  done
fi

echo
echo "total: $passed passed, $failed_tests failed"

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
