#!/usr/bin/env bash
# Fails when README.md names a repository path (a `quoted` text with a slash) that does not
# exist. Paths in the build folder are left out; "…" stands for any library name (usage
# below, or --help).
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/check-readme-paths.sh
  Names each repository path README.md gives that does not exist; status 1 when one
  does not, else 0.
  -h, --help  this text
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "check-readme-paths.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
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
