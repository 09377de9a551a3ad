#!/usr/bin/env bash
# The top README links every README below it, and every README it links
# exists: a part's README a reader cannot reach from the top is one nobody
# finds.
# Usage: readme_links_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
fail=0
# The READMEs of the checkout (build folders left out); a new one counts
# before it is committed.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  readmes=$(git ls-files --cached --others --exclude-standard -- '*README.md' ':!README.md' | sort -u)
else
  readmes=$(find . -path ./build -prune -o -name README.md -print | sed 's|^\./||' | grep -vx README.md | sort)
fi
[ -n "$readmes" ] || { echo "no README below the top one was found" >&2; exit 1; }
links=$( (grep -o '](\([^)]*\))' README.md || true) | sed 's/^](//; s/)$//' | sort -u)
for readme in $readmes; do
  if ! grep -qxF "$readme" <<<"$links"; then
    echo "README.md does not link $readme" >&2
    fail=1
  fi
done
for link in $links; do
  case $link in
    http://* | https://* | '#'*) ;;
    *) [ -e "${link%%#*}" ] || { echo "README.md links $link, which does not exist" >&2; fail=1; } ;;
  esac
done
[ $fail -eq 0 ] && echo "README.md links all $(wc -w <<<"$readmes") READMEs below it"
exit $fail
