#!/usr/bin/env bash
# The walk-through into a folder of a person's own: its name holds a double
# quote and an apostrophe, and it holds pictures, a text file, a file named
# with a quote, a sub-folder and a screenshot of an earlier walk. The walk
# must end with its four screenshots there (the earlier one replaced), every
# other file as it was, and each step's line shown while the walk still runs.
# Usage: walk_into_a_persons_folder.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 work=$2
script="$(dirname "$0")/../../scripts/run-launcher.sh"
folder="$work/my \"best\" pictures, Ann's"
rm -rf "$work"
mkdir -p "$folder/album"
printf 'holiday picture\n' >"$folder/holiday.png"
printf 'it is mine\n' >"$folder/it's mine.png"
printf 'say cheese\n' >"$folder/say \"cheese\".png"
printf 'notes\n' >"$folder/notes.txt"
printf 'in the album\n' >"$folder/album/beach.png"
printf 'an earlier walk\n' >"$folder/2-licence.png"
theirs() { (cd "$folder" && find . -type f ! -name '[1-4]-*.png' -print0 | sort -z | xargs -0 sha256sum); }
before=$(theirs)

fail() { echo "walk_into_a_persons_folder: $*" >&2; exit 1; }
out="$work/walk.out"
"$script" --build-dir "$build" --walk-through "$folder" >"$out" 2>&1 &
runner=$!
# The first step's line must show before the walk's end does.
early=0
while kill -0 "$runner" 2>/dev/null; do
  if grep -q '^step 1-main-dialog.png' "$out"; then
    grep -q '^step 5' "$out" || early=1
    break
  fi
  sleep 0.1
done
rc=0
wait "$runner" || rc=$?
cat "$out"
[ $rc -eq 0 ] || fail "the walk-through ended with $rc"
[ $early = 1 ] || fail "the steps' lines did not show while the walk ran"
for name in 1-main-dialog.png 2-licence.png 3-progress.png 4-setup.png; do
  [ "$(head -c 8 "$folder/$name" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "$name in the folder is no PNG screenshot"
done
[ "$(theirs)" = "$before" ] || fail "the person's files changed: $(diff <(echo "$before") <(theirs) || true)"
[ "$(cd "$folder" && find . -type f | wc -l)" = 9 ] || fail "the folder holds other files: $(cd "$folder" && find . -type f)"
echo "the walk kept the person's files and replaced only its own screenshots"
