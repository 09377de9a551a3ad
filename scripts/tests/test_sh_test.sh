#!/usr/bin/env bash
# Runs test.sh over stand-ins of cmake and ctest: each test's result line
# must show while the tests still run, every preset must be configured with
# warnings as errors, the log files must hold the whole
# output, the closing count must add up the presets, and TEST_PARALLEL=1
# must print the presets one after another; --help prints the usage and an
# unknown preset is refused at once with the known ones, neither building.
# Usage: test_sh_test.sh PATH/TO/test.sh
set -euo pipefail
work=$(mktemp -d /tmp/zorv_test_sh_XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/test.sh"
mkdir -p "$work/bin"
cat >"$work/bin/cmake" <<'STUB'
#!/bin/sh
# cmake --preset P / cmake --build build/P: makes the build folder; each
# configure's arguments are kept in cmake.log beside bin/.
case "$1" in
  --build) mkdir -p "$2" ;;
  --preset) echo "$*" >>"$(dirname "$0")/../cmake.log" ;;
esac
exit 0
STUB
cat >"$work/bin/ctest" <<'STUB'
#!/bin/sh
# Two tests; with STUB_WAIT the second ends only once the first one's line
# was seen by the caller (or after 20 s); STUB_FAIL fails the second.
dir=$2 preset=${2##*/}
echo "Test project $dir"
echo "1/2 Test #1: ${preset}_first .........   Passed    0.01 sec"
if [ -n "${STUB_WAIT:-}" ]; then
  i=0
  while [ ! -e "$STUB_WAIT" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
fi
if [ -n "${STUB_FAIL:-}" ]; then
  echo "2/2 Test #2: ${preset}_second ........***Failed    0.01 sec"
  echo
  echo "50% tests passed, 1 tests failed out of 2"
  exit 8
fi
echo "2/2 Test #2: ${preset}_second ........   Passed    0.01 sec"
echo
echo "100% tests passed, 0 tests failed out of 2"
STUB
chmod +x "$work/bin/cmake" "$work/bin/ctest" "$work/test.sh"
export PATH="$work/bin:$PATH"
fail() { echo "test_sh_test: $*" >&2; exit 1; }

# 1. The first result line shows before the second test ends.
STUB_WAIT="$work/go" "$work/test.sh" host >"$work/out" 2>&1 &
runner=$!
seen=0
for _ in $(seq 1 150); do
  if grep -q "Test #1: host_first" "$work/out"; then seen=1; break; fi
  sleep 0.1
done
touch "$work/go"
wait "$runner" || fail "test.sh failed on passing tests: $(cat "$work/out")"
[ $seen = 1 ] || fail "the first result line did not show while the tests ran"
grep -q "^total: 2 passed, 0 failed$" "$work/out" || fail "no closing count: $(cat "$work/out")"
grep -q "all presets passed: host" "$work/out" || fail "no closing verdict"
grep -q "Test #2: host_second" "$work/build/host/ctest.log" || fail "the log misses the second line"
grep -q "tests passed, 0 tests failed out of 2" "$work/build/host/ctest.log" || fail "the log misses ctest's closing line"

# 2. Every preset is configured with warnings as errors.
configures=$(grep -c -- "--preset host " "$work/cmake.log" || true)
with=$(grep -c -- "--preset host .*-DZORV_WARNINGS_AS_ERRORS=ON" "$work/cmake.log" || true)
[ "$configures" -ge 1 ] && [ "$with" = "$configures" ] ||
  fail "a preset was configured without warnings as errors: $(cat "$work/cmake.log")"

# 3. A failed test: the counts and the exit status say so.
rc=0
STUB_FAIL=1 "$work/test.sh" host >"$work/out" 2>&1 || rc=$?
[ $rc = 1 ] || fail "test.sh ended with $rc after a failed test"
grep -q "^total: 1 passed, 1 failed$" "$work/out" || fail "wrong count after a failure: $(cat "$work/out")"
grep -q "FAILED presets: host" "$work/out" || fail "the failed preset is not named"

# 4. Side by side: each preset's lines come together, after its header.
TEST_PARALLEL=1 "$work/test.sh" host asan >"$work/out" 2>&1 || fail "parallel run failed: $(cat "$work/out")"
order=$(grep -E "^=== preset|Test #" "$work/out" | sed -E 's/.*(=== preset [a-z]+|Test #[0-9]: [a-z_]+).*/\1/' | tr '\n' ',')
[ "$order" = "=== preset host,Test #1: host_first,Test #2: host_second,=== preset asan,Test #1: asan_first,Test #2: asan_second," ] ||
  fail "the presets' lines are mixed: $order"
grep -q "^total: 4 passed, 0 failed$" "$work/out" || fail "wrong count side by side"
# 5. --help is the usage; an unknown preset, also beside a known one, is
# refused naming the presets; neither configures or builds anything.
rm -f "$work/cmake.log"
help=$("$work/test.sh" --help) || fail "--help did not end with 0"
[[ $help == "# Builds every preset and runs its tests"* ]] && ! grep -qv '^#' <<<"$help" ||
  fail "--help is not the usage text: $help"
for case in "hots:hots" "host hots:hots" "--preset host:--preset"; do
  args=${case%:*} name=${case##*:} rc=0
  # shellcheck disable=SC2086
  out=$("$work/test.sh" $args 2>&1) || rc=$?
  [ $rc = 2 ] || fail "test.sh $args ended with $rc: $out"
  [ "$out" = "unknown preset: $name (the presets are: arm host asan win64 fuzz; ./test.sh --help)" ] ||
    fail "test.sh $args said: $out"
done
[ ! -e "$work/cmake.log" ] || fail "a refused run configured: $(cat "$work/cmake.log")"
echo "test.sh streams its results, keeps its logs and counts them, and refuses what it does not know"
