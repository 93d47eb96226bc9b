#!/usr/bin/env bash
# Self-test of scripts/check-readme-paths.sh: the README and documents of this checkout
# pass, and a copy of them with one fault planted fails with that fault named (usage
# below, or --help).
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: bash scripts/check-readme-paths-selftest.sh
  Runs scripts/check-readme-paths.sh on copies of README.md and docs/ in a temporary
  folder, each with one fault planted (a renamed option, script or variable, a missing
  file or heading, a figure without its command, a single run given as a figure, an
  over-long paragraph or section, the commands moved off the first screen); status 1
  when the check passes one of them or fails the unchanged copy, else 0.
  -h, --help  this text
Environment:
  TMPDIR  where its temporary folder is made (default /tmp); removed at its end
USAGE
}
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    *) echo "check-readme-paths-selftest.sh: unknown argument $arg" >&2; usage >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
CHECK=$PWD/scripts/check-readme-paths.sh
# Named as the test helpers name their folders, so that the suite's leftover check sees it.
suite=${QZV_TEST_SUITE:-0}
[[ "$suite" =~ ^[a-z0-9]+$ ]] || suite=0
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qzv_readmecheck_${suite}_$$_XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

long_words() { local i; for ((i = 0; i < $1; i++)); do printf 'word '; done; }
para_151=$(long_words 151)
para_120=$(long_words 120)
filler=$(for i in $(seq 1 45); do printf 'filler line %s\n' "$i"; done)

# name @@ file the fault goes into @@ what is done to it (a sed script, or "append:<text>",
# or "prepend:<text>" after the first line) @@ text the check must name
cases=(
  "renamed option of run-arm.sh@@README.md@@s/run-arm.sh --faults/run-arm.sh --fault-run/@@names no option --fault-run"
  "renamed option given alone@@README.md@@s/\`--interactive\`/\`--interact\`/@@names no option --interact"
  "renamed script@@README.md@@s#scripts/run-arm.sh --measure#scripts/run_arm.sh --measure#@@scripts/run_arm.sh, which does not exist"
  "variable a script does not read@@README.md@@s/^| \`DEMO_PLAN\` |/| \`DEMO_PLANS\` |/@@names no variable DEMO_PLANS"
  "variable in front of a command@@docs/run-arm.md@@s/BUS_CYCLE_US=4000 bash/BUS_CYCLE=4000 bash/@@names no variable BUS_CYCLE"
  "unknown CMake option@@README.md@@s/-DQZV_SANITIZE=ON/-DQZV_SANITISE=ON/@@no CMake option QZV_SANITISE"
  "missing file@@README.md@@append:See \`config/sample/nowhere.xml\` for more.@@config/sample/nowhere.xml, which does not exist"
  "missing document@@docs/testing.md@@append:See [the other one](missing.md).@@links to missing.md"
  "missing heading@@README.md@@append:See [below](#no-such-heading).@@links to #no-such-heading"
  "figure without its command@@README.md@@append:The build takes 3 to 5 min here.@@the figure \"3 to 5 min\""
  "figure in a table without a command column@@README.md@@append:| stage | time |\n|---|---|\n| build | 3 to 5 min |\n@@the figure \"3 to 5 min\""
  "single run as the figure@@README.md@@append:| command | time |\n|---|---|\n| \`bash scripts/test.sh\` | 12 min |\n@@a single run"
  "measurement outside a table@@docs/measurements.md@@append:The stall was 0.8 ms.@@the figure \"0.8 ms\""
  "over-long paragraph@@README.md@@append:$para_151@@paragraph, list item or table row of 151 words"
  "over-long section@@README.md@@append:## Extra\n\n$para_120\n\n$para_120\n\n$para_120\n\n$para_120\n\n$para_120\n\n$para_120@@the section \"## Extra\""
  "over-long section in its subsections@@README.md@@append:## Extra\n\n### Part one\n\n$para_120\n\n$para_120\n\n$para_120\n\n### Part two\n\n$para_120\n\n$para_120\n\n$para_120@@the section \"## Extra\" has 72"
  "too many words@@README.md@@append:$(for i in 1 2 3 4 5 6 7 8; do printf '## Extra %s\n\n%s\n\n' "$i" "$para_120"; done)@@words outside its tables and code blocks"
  "commands off the first screen@@README.md@@prepend:$filler@@first 40 lines do not hold the command bash scripts/run.sh"
  "lab notebook@@docs/testing.md@@append:It took long when this was written.@@a lab notebook's phrase"
)

failed=0
run_check() {
  rc=0
  bash "$CHECK" --readme "$tmp/co/README.md" --docs "$tmp/co/docs" >"$tmp/out" 2>&1 || rc=$?
}
fresh() {
  rm -rf "$tmp/co"
  mkdir -p "$tmp/co"
  cp README.md "$tmp/co/"
  cp -r docs "$tmp/co/docs"
}

fresh
run_check
if [ "$rc" != 0 ]; then
  echo "FAIL unchanged README and documents: status $rc"; sed 's/^/  /' "$tmp/out"; failed=1
else
  echo "ok   unchanged README and documents"
fi

for c in "${cases[@]}"; do
  name=${c%%@@*}; rest=${c#*@@}
  file=${rest%%@@*}; rest=${rest#*@@}
  want=${rest##*@@}; edit=${rest%@@*}
  fresh
  target=$tmp/co/$file
  before=$(cksum <"$target")
  case "$edit" in
    append:*) printf '\n%b\n' "${edit#append:}" >>"$target" ;;
    prepend:*) { head -n 1 "$target"; printf '%b\n' "${edit#prepend:}"; tail -n +2 "$target"; } >"$target.new"
               mv "$target.new" "$target" ;;
    *) sed -i "$edit" "$target" ;;
  esac
  if [ "$(cksum <"$target")" = "$before" ]; then
    echo "FAIL $name: the fault could not be planted in $file"; failed=1; continue
  fi
  run_check
  if [ "$rc" != 1 ]; then
    echo "FAIL $name: status $rc, not 1"; sed 's/^/  /' "$tmp/out"; failed=1
  elif ! grep -qF -- "$want" "$tmp/out"; then
    echo "FAIL $name: the check did not name \"$want\""; sed 's/^/  /' "$tmp/out"; failed=1
  else
    echo "ok   $name"
  fi
done
exit $failed
