#!/usr/bin/env bash
# Fails when README.md names a repository path (a `quoted` text with a slash) that does not
# exist. Paths in the build folder are left out; "…" stands for any library name.
set -euo pipefail
cd "$(dirname "$0")/.."
missing=0
while IFS= read -r p; do
  case "$p" in
    build/*|./build*|*' '*|-*|*://*) continue ;;
  esac
  pattern=${p//…/*}
  pattern=${pattern%/}
  # shellcheck disable=SC2086
  if ! compgen -G "$pattern" >/dev/null; then
    echo "README.md names $p, which does not exist"
    missing=1
  fi
done < <(grep -o '`[^`]*/[^`]*`' README.md | tr -d '`' | sort -u)
exit $missing
