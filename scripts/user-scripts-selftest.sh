#!/usr/bin/env bash
# Checks the scripts a user runs on a small copy of the checkout in a temporary folder,
# with stand-ins for the programs and tools they start (helmsman, cmake, ctest, the
# ThreadSanitizer test binaries, the package check), each of which notes its start:
#   - run.sh empties only a run folder of its own: a folder with a user's file, or the
#     checkout itself, is refused untouched; a folder an earlier run made is used again;
#   - a second run.sh beside a running demo is refused, and the first one finishes its
#     plan with status 0 and its plan log;
#   - run.sh killed while its demo runs (a closed terminal, SIGKILL) does not leave its
#     helmsman running behind it;
#   - JOBS bounds every stage of test.sh and sanitize.sh: the compile jobs, ctest's
#     parallel tests and the ThreadSanitizer binaries running at once;
#   - every script refuses an argument it does not take (status 2, naming it, with its
#     usage) and answers --help (status 0) before it starts anything.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/user-scripts.XXXXXX")
bg=()  # runs started in the background, ended by pid on exit
cleanup() {
  local p
  for p in "${bg[@]}"; do kill -TERM "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL $1: $2"; fails=1; }
ok() { echo "ok   $1"; }

# The stand-ins, each noting its start in QZV_SELFTEST_LOG.
mkdir -p "$tmp/bin" "$tmp/running"
export QZV_SELFTEST_LOG=$tmp/started.log QZV_SELFTEST_RUNNING=$tmp/running
: >"$QZV_SELFTEST_LOG"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$QZV_SELFTEST_LOG"\n' "$tool" >"$tmp/bin/$tool"
done
# helmsman: the console dialogue of the demo; its plan ends (the plan log written) once
# the file QZV_SELFTEST_RELEASE names exists, at once where none is named.
cat >"$tmp/bin/helmsman" <<'EOF'
#!/usr/bin/env bash
echo "helmsman $*" >>"$QZV_SELFTEST_LOG"
trap 'echo "close robot demo program!"; exit 0' TERM
echo "please input command"
read -r _
echo "[3] demoSquare"
read -r _
echo "[PT_TRANSITION] - from Hold to demoSquare"
for _ in $(seq 600); do
  [ -z "${QZV_SELFTEST_RELEASE:-}" ] || [ -e "$QZV_SELFTEST_RELEASE" ] && break
  sleep 0.1
done
echo "t,x" >demoSquare_1.csv
for _ in $(seq 600); do sleep 0.1; done
EOF
# A ThreadSanitizer test binary: notes how many run at once (itself included).
cat >"$tmp/bin/tsan_test" <<'EOF'
#!/usr/bin/env bash
touch "$QZV_SELFTEST_RUNNING/$$"
echo "tsan $(basename "$0") $(ls "$QZV_SELFTEST_RUNNING" | wc -l)" >>"$QZV_SELFTEST_LOG"
sleep 0.5
rm -f "$QZV_SELFTEST_RUNNING/$$"
EOF
chmod +x "$tmp/bin"/*
export PATH=$tmp/bin:$PATH HELMSMAN_BIN=$tmp/bin/helmsman
THREADED=$(awk '/THREADED=\(/ { on = 1 } on { print } on && /\)/ { exit }' "$src/scripts/sanitize.sh" |
  sed 's/.*THREADED=(//; s/).*//' | tr -s ' ' '\n' | grep -v '^$')
n_threaded=$(wc -w <<<"$THREADED")
[ "$n_threaded" -ge 2 ] || fail "setup" "no ThreadSanitizer libraries found in sanitize.sh"

# A fresh copy of the checkout in $co: the scripts, a sample, the package check's
# stand-in, the ThreadSanitizer binaries' stand-ins, the files sanitize.sh reads.
co=$tmp/checkout
fresh_checkout() {
  rm -rf "$co"
  mkdir -p "$co/scripts" "$co/config/sample/specs" "$co/build"
  cp "$src"/scripts/*.sh "$co/scripts/"
  [ ! -d "$src/scripts/lib" ] || cp -r "$src/scripts/lib" "$co/scripts/"
  echo '<robot/>' >"$co/config/sample/specs/simulatedCell.xml"
  printf '#!/usr/bin/env bash\necho "deps" >>"$QZV_SELFTEST_LOG"\n' >"$co/scripts/deps.sh"
  local d l
  for d in lib/QzvFake app/helmsman/fake stagehand/fake; do  # where sanitize.sh finds the fuzz harnesses
    mkdir -p "$co/$d"
    echo "qzv_fuzzer(fuzz_$(basename "$d")_file" >"$co/$d/CMakeLists.txt"
  done
  for l in $THREADED; do
    for d in "lib/$l" app/helmsman/operator; do
      mkdir -p "$co/build-tsan/$d"
      cp "$tmp/bin/tsan_test" "$co/build-tsan/$d/${l}_test"
    done
  done
}

# Runs a script of the copy (bounded); its status in rc, its output in $tmp/out and $tmp/err.
run() {
  : >"$QZV_SELFTEST_LOG"
  rc=0
  timeout 120 bash "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
}

# --- run folders that run.sh did not make are refused untouched
user=$tmp/user-folder
for case in "run.sh $user" "run.sh $co" "run-arm.sh $user"; do
  read -r script dir <<<"$case"
  fresh_checkout
  mkdir -p "$user"
  echo "mine" >"$user/keep.txt"
  c="$script on RUN_DIR=$dir holding files it did not make"
  before=$(cd "$dir" && find . | sort | md5sum)
  RUN_DIR=$dir STAGEHAND_BIN=$tmp/bin/helmsman run "$co/scripts/$script" --no-build
  if [ "$rc" != 1 ]; then fail "$c" "status $rc, not 1"
  elif ! grep -qF "$dir is not empty and was not made by this script" "$tmp/err"; then fail "$c" "no refusal naming it: $(cat "$tmp/err")"
  elif [ "$(cd "$dir" && find . | sort | md5sum)" != "$before" ]; then fail "$c" "the folder was changed"
  elif grep -q helmsman "$QZV_SELFTEST_LOG"; then fail "$c" "helmsman was started"
  elif [ "$(cat "$user/keep.txt" 2>/dev/null)" != mine ]; then fail "$c" "keep.txt is gone"
  else ok "$c"; fi
done

# --- a new folder is made and marked; a second run uses it again, an earlier run's files replaced
fresh_checkout
c="run.sh on a new RUN_DIR, twice"
RUN_DIR=$tmp/new/run run "$co/scripts/run.sh" --no-build
rc1=$rc
echo "old" >"$tmp/new/run/leftover.txt"
RUN_DIR=$tmp/new/run run "$co/scripts/run.sh" --no-build
if [ "$rc1" != 0 ] || [ "$rc" != 0 ]; then fail "$c" "status $rc1 and $rc, not 0: $(cat "$tmp/err")"
elif ! ls "$tmp/new/run"/demoSquare_*.csv >/dev/null 2>&1; then fail "$c" "no plan log"
elif [ -e "$tmp/new/run/leftover.txt" ]; then fail "$c" "the earlier run's file was not replaced"
else ok "$c"; fi

# --- the default folder as an earlier version left it (no mark): taken over only when it
# holds the copy of the sample those versions made
fresh_checkout
c="run.sh on an unmarked build/run holding the sample's copy"
mkdir -p "$co/build/run/specs"
cp "$co/config/sample/specs/simulatedCell.xml" "$co/build/run/specs/"
echo "old run" >"$co/build/run/helmsman.out"
run "$co/scripts/run.sh" --no-build
if [ "$rc" != 0 ]; then fail "$c" "status $rc: $(cat "$tmp/err")"
elif ! grep -qF "[PT_TRANSITION]" "$co/build/run/helmsman.out"; then fail "$c" "the demo did not run there"
else ok "$c"; fi
c="run.sh on an unmarked build/run without the sample's copy"
mkdir -p "$co/build-other/run"
echo "mine" >"$co/build-other/run/keep.txt"
RUN_DIR=$co/build-other/run run "$co/scripts/run.sh" --no-build
if [ "$rc" != 1 ] || [ "$(cat "$co/build-other/run/keep.txt")" != mine ]; then fail "$c" "status $rc, or keep.txt changed"
else ok "$c"; fi

# --- a second run.sh beside a running demo
fresh_checkout
c="a second run.sh while the demo runs"
release=$tmp/release
QZV_SELFTEST_RELEASE=$release timeout 120 bash "$co/scripts/run.sh" --no-build >"$tmp/first.out" 2>&1 &
first=$!
bg+=("$first")
# The first run shows its plan's progress once helmsman runs the plan.
for _ in $(seq 600); do
  grep -qF "plan: " "$tmp/first.out" && break
  kill -0 "$first" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qF "plan: " "$tmp/first.out"; then
  fail "$c" "the first demo did not reach its plan within 60 s: $(cat "$tmp/first.out")"
else
  before=$(cd "$co/build/run" && find . | sort | md5sum)
  run "$co/scripts/run.sh" --no-build
  second=""
  if [ "$rc" != 1 ]; then second="the second ended with status $rc, not 1"
  elif ! grep -qF "$co/build/run is in use by a run that has not ended" "$tmp/err"; then second="no refusal naming the folder: $(cat "$tmp/err")"
  elif grep -q helmsman "$QZV_SELFTEST_LOG"; then second="the second started helmsman: $(cat "$QZV_SELFTEST_LOG")"
  elif [ "$(cd "$co/build/run" && find . | sort | md5sum)" != "$before" ]; then second="the first run's folder was changed"
  fi
  touch "$release"
  rc1=0
  wait "$first" || rc1=$?
  if [ -n "$second" ]; then fail "$c" "$second"
  elif [ "$rc1" != 0 ]; then fail "$c" "the first ended with status $rc1 (124: still running after 120 s): $(cat "$tmp/first.out")"
  elif ! ls "$co/build/run"/demoSquare_*.csv >/dev/null 2>&1; then fail "$c" "the first run's plan log is missing"
  else ok "$c"; fi
fi

# --- run.sh killed during the demo: its helmsman does not stay behind it
fresh_checkout
c="run.sh killed while the demo runs"
QZV_SELFTEST_RELEASE=$tmp/never bash "$co/scripts/run.sh" --no-build >"$tmp/killed.out" 2>&1 &
killed=$!
bg+=("$killed")
for _ in $(seq 600); do
  grep -qF "plan: " "$tmp/killed.out" && break
  kill -0 "$killed" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qF "plan: " "$tmp/killed.out"; then
  fail "$c" "the demo did not reach its plan within 60 s: $(cat "$tmp/killed.out")"
else
  kill -KILL "$killed"
  wait "$killed" 2>/dev/null || true
  for _ in $(seq 100); do
    grep -qF "close robot demo program!" "$co/build/run/helmsman.out" && break
    sleep 0.1
  done
  if grep -qF "close robot demo program!" "$co/build/run/helmsman.out"; then ok "$c"
  else fail "$c" "helmsman was not ended within 10 s of the script"; fi
fi

# --- JOBS bounds every stage: the builds, ctest, the ThreadSanitizer binaries at once
for case in "4 tsan" "3 all" "2 ci"; do
  read -r jobs runs <<<"$case"
  fresh_checkout
  c="JOBS=$jobs test.sh with QZV_SANITIZE_RUNS=$runs"
  JOBS=$jobs QZV_SANITIZE_RUNS=$runs run "$co/scripts/test.sh"
  if [ "$rc" != 0 ]; then fail "$c" "status $rc: $(tail -n 5 "$tmp/out" "$tmp/err")"; continue; fi
  # Each ctest and each cmake --build call with its -j, and the most binaries at once.
  bad=$(awk -v max="$jobs" '
    ($1 == "ctest" || ($1 == "cmake" && $2 == "--build")) {
      j = ""
      for (i = 2; i <= NF; ++i) if ($i == "-j") j = $(i + 1); else if ($i ~ /^-j[0-9]+$/) j = substr($i, 3)
      if (j == "" || j + 0 > max) print "  " $0
    }
    $1 == "tsan" && $3 + 0 > max { print "  " $0 }' "$QZV_SELFTEST_LOG")
  ctests=$(grep -c '^ctest' "$QZV_SELFTEST_LOG")
  # The ctest stage, the delayed-jobs stage, and the AddressSanitizer run's unless tsan alone.
  want_ctests=3
  [ "$runs" = tsan ] && want_ctests=2
  if [ -n "$bad" ]; then fail "$c" "more than $jobs at once:
$bad"
  elif [ "$ctests" != "$want_ctests" ]; then fail "$c" "$ctests ctest runs, not $want_ctests"
  elif [ "$(grep -c '^tsan' "$QZV_SELFTEST_LOG")" != "$n_threaded" ]; then fail "$c" "not every ThreadSanitizer binary ran once"
  else ok "$c"; fi
done

# --- with fewer at once, each binary's status still reaches the report
c="JOBS=3 sanitize.sh tsan with one binary failing"
fresh_checkout
last=$(tail -n 1 <<<"$THREADED")
for d in "lib/$last" app/helmsman/operator; do
  printf '#!/usr/bin/env bash\necho "[ RUN      ] Pool.Fails"\nexit 1\n' >"$co/build-tsan/$d/${last}_test"
done
JOBS=3 run "$co/scripts/sanitize.sh" tsan
if [ "$rc" != 1 ] || ! grep -qF "ThreadSanitizer stage FAILED: 1 of $n_threaded binaries: $last: Pool.Fails" "$tmp/out"; then
  fail "$c" "status $rc: $(tail -n 3 "$tmp/out")"
else ok "$c"; fi

# --- arguments a script does not take are refused before anything starts; --help answers
for case in "run.sh --bogus" "run.sh --no-build --bogus" "run-arm.sh --help-me" "run-arm.sh --no-build --inside" \
  "test.sh --help-me" "test.sh all" "sanitize.sh bogus" "sanitize.sh tsan --bogus" "build.sh --bogus" \
  "build.sh --target helmsman -G" "fuzz.sh --bogus" "delayed-jobs.sh --bogus" "delayed-jobs.sh --no-build -x"; do
  read -r script args <<<"$case"
  fresh_checkout
  bad=${args##* }
  c="$script $args"
  # shellcheck disable=SC2086
  RUN_DIR=$tmp/never run "$co/scripts/$script" $args
  if [ "$rc" != 2 ]; then fail "$c" "status $rc, not 2"
  elif ! grep -qF -- "unknown argument $bad" "$tmp/err" || ! grep -q "^Usage: " "$tmp/err"; then fail "$c" "the argument or the usage is not named: $(head -n 3 "$tmp/err")"
  elif [ -s "$QZV_SELFTEST_LOG" ] || [ -e "$tmp/never" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done
for script in run.sh run-arm.sh test.sh sanitize.sh build.sh fuzz.sh delayed-jobs.sh; do
  fresh_checkout
  c="$script --help"
  RUN_DIR=$tmp/never run "$co/scripts/$script" --help
  if [ "$rc" != 0 ] || ! grep -q "^Usage: bash scripts/$script" "$tmp/out" || ! grep -q "^Environment:" "$tmp/out"; then
    fail "$c" "status $rc or no usage: $(head -n 3 "$tmp/out" "$tmp/err")"
  elif [ -s "$QZV_SELFTEST_LOG" ] || [ -e "$tmp/never" ]; then fail "$c" "something started: $(head -n 3 "$QZV_SELFTEST_LOG")"
  else ok "$c"; fi
done

if [ "$fails" = 0 ]; then echo "all checks passed"; else echo "some checks FAILED"; fi
exit "$fails"
