#!/usr/bin/env bash
# The judge of scripts/run-arm.sh that fails a demo whose joint move rests off its target
# (scripts/lib/arm-sag.sh), on plan logs made here: a joint or linear move resting beyond
# its tolerance with no motion commanded for 2 s of the arm's time is a sag, named with its
# joints or its tool's offset; a move within its tolerance, still moving, still commanded,
# resting less long, of another kind, or at a tolerance level of its own that it meets, is
# none.
#
#   bash run_arm_sag_judge_selftest.sh <work folder>
set -uo pipefail
LIB=$(dirname "${BASH_SOURCE[0]}")/../../../../scripts/lib/arm-sag.sh
# shellcheck source=scripts/lib/arm-sag.sh
source "$LIB"
WORK=${1:?work folder}
rm -rf -- "$WORK"
mkdir -p "$WORK"

# rows <from s> <for s> <node> <primitive> <A4 off deg> <A2 off deg> <commanded speed> <measured
# speed> [<tool off mm> <tool turned deg> <commanded tool speed>]: plan log rows every 10 ms
# of the arm's time, as helmsman writes them (the 134 columns the judge reads and 6 more):
# the joint move commands the ready pose (0 30 0 90 0 60 0 deg), the arm rests off it by the
# offsets given; A4 is commanded and moves at the speeds given (rad/s); the linear move's
# tool pose error (along x, turned about x) and its commanded tool speed (m/s, along x).
rows() {
  awk -v t0="$1" -v d="$2" -v node="$3" -v pt="$4" -v o4="$5" -v o2="$6" -v vc="$7" -v vm="$8" \
    -v mm="${9:-0}" -v turn="${10:-0}" -v tv="${11:-0}" 'BEGIN {
    r = 3.141592653589793 / 180
    split("0 30 0 90 0 60 0", q, " ")
    for (k = 0; k < int(d * 100 + 0.5); k++) {
      t = t0 + k / 100
      line = sprintf("%.3f,%.3f,%s,rootNode::%s,%s,%s,NA", t, t - t0, node, node, pt, pt)
      for (j = 1; j <= 7; j++) line = line sprintf(",%f", q[j] * r)
      for (j = 1; j <= 7; j++) line = line sprintf(",%f", q[j] * r)
      for (j = 1; j <= 7; j++) line = line sprintf(",%f", q[j] * r + (j == 4 ? o4 * r : j == 2 ? o2 * r : 0))
      for (j = 1; j <= 7; j++) line = line sprintf(",%f", j == 4 ? vc : 0)
      for (j = 1; j <= 7; j++) line = line ",0.000000"
      for (j = 1; j <= 7; j++) line = line sprintf(",%f", j == 4 ? vm : 0)
      for (j = 50; j <= 110; j++) line = line ",0.000000"
      for (j = 111; j <= 116; j++) line = line sprintf(",%f", j == 111 ? tv : 0)
      for (j = 117; j <= 122; j++) line = line ",0.000000"
      for (j = 123; j <= 128; j++) line = line sprintf(",%f", j == 123 ? mm / 1000 : j == 126 ? turn * r : 0)
      for (j = 129; j <= 140; j++) line = line ",0.000000"
      print line
    }
  }'
}
# A plan whose moves jointA and squareB set their tolerance level 5 (0.5 deg, 1 mm), jointZ
# and squareZ 0; jointQ a level that is no number (not taken).
cat >"$WORK/levels.plan" <<'EOF'
plan_name: "levels"
transit_list {
  start_node_name: "ready"
  end_node_name: "jointA"
}
node_list {
  node_name: "jointA"
  pt_name: "MoveJ"
  param_assignment {
    lhs_param { name: "targetTolLevel" module_name: "jointA" type: "INT" category: "PT_INPUT" }
    rhs_param { type: "INT" category: "CONST" data: "5" }
  }
}
node_list {
  node_name: "squareB"
  pt_name: "MoveL"
  param_assignment {
    lhs_param { name: "targetTolLevel" module_name: "squareB" type: "INT" category: "PT_INPUT" }
    rhs_param { type: "INT" category: "CONST" data: "5" }
  }
}
node_list {
  node_name: "squareZ"
  pt_name: "MoveL"
  param_assignment {
    lhs_param { name: "targetTolLevel" module_name: "squareZ" type: "INT" category: "PT_INPUT" }
    rhs_param { type: "INT" category: "CONST" data: "0" }
  }
}
node_list {
  node_name: "jointQ"
  pt_name: "MoveJ"
  param_assignment {
    lhs_param { name: "targetTolLevel" module_name: "jointQ" type: "INT" category: "PT_INPUT" }
    rhs_param { type: "INT" category: "CONST" data: "high" }
  }
}
node_list {
  node_name: "jointZ"
  pt_name: "MoveJ"
  param_assignment { lhs_param { name: "targetTolLevel" module_name: "jointZ" type: "INT" category: "PT_INPUT" } rhs_param { type: "INT" category: "CONST" data: "0" } }
}
EOF
LEVELS=$(arm_sag_levels "$WORK/levels.plan")
[ "$LEVELS" = "jointA 5;squareB 5;squareZ 0;jointZ 0;" ] ||
  { echo "CHECK FAILED: the plan's tolerance levels read as [$LEVELS], not [jointA 5;squareB 5;squareZ 0;jointZ 0;]"; exit 1; }

failed=0
# <case>|<rows of the older part, ";" between stretches>|<rows of the newer part>|<the judge's line, empty: none>
while IFS='|' read -r c older newer want; do
  [ -n "$c" ] || continue
  : >"$WORK/older" && : >"$WORK/newer"
  IFS=';' read -r -a parts <<<"$older"
  for s in ${parts[@]+"${parts[@]}"}; do eval "rows $s" >>"$WORK/older"; done
  IFS=';' read -r -a parts <<<"$newer"
  for s in ${parts[@]+"${parts[@]}"}; do eval "rows $s" >>"$WORK/newer"; done
  got=$(arm_sag_judge "$LEVELS" "$WORK/older" "$WORK/newer")
  if [ "$got" = "$want" ]; then echo "ok: $c"; else echo "CHECK FAILED ($c): [$got], not [$want]"; failed=1; fi
done <<'EOF'
rests 0.79 deg off for 2.00 s: a sag, named|10 2.01 ready MoveJ 0.79 0 0 0||joint|ready|2.0|0.10|A4:90.79:90.00:0.79
rests 0.79 deg off for 1.99 s: none yet|10 2 ready MoveJ 0.79 0 0 0||
rests 2.00 s from 0.01 s on (times read as decimals): a sag|0.01 2.01 ready MoveJ 0.79 0 0 0||joint|ready|2.0|0.10|A4:90.79:90.00:0.79
two joints as far off: the first joint first|10 2.5 ready MoveJ 0.41 0.41 0 0||joint|ready|2.5|0.10|A2:30.41:30.00:0.41 A4:90.41:90.00:0.41
the farthest joint first, each off beyond the tolerance named|10 2.5 ready MoveJ 0.79 -0.41 0 0||joint|ready|2.5|0.10|A4:90.79:90.00:0.79 A2:29.59:30.00:0.41
0.11 deg off, beyond the 0.1 deg of level 1|10 3 ready MoveJ 0.11 0 0 0||joint|ready|3.0|0.10|A4:90.11:90.00:0.11
0.09 deg off at 0.0001 rad/s: within the 0.1 deg of level 1: none|10 10 ready MoveJ 0.09 0 0 0.0001||
0.09 deg off at 0.0002 rad/s: beyond the 0.1 deg of level 1: a sag|10 10 ready MoveJ 0.09 0 0 0.0002||joint|ready|10.0|0.10|A4:90.09:90.00:0.09
the plan's level 5: 0.45 deg off is within its 0.5 deg|10 5 jointA MoveJ 0.45 0 0 0||
the plan's level 5: 0.55 deg off is beyond its 0.5 deg|10 5 jointA MoveJ 0.55 0 0 0||joint|jointA|5.0|0.50|A4:90.55:90.00:0.55
the plan's level 0 takes its target at once: none|10 5 jointZ MoveJ 3 0 0 0||
creeping at 0.017455 rad/s, faster than the move's 1 deg/s: none|10 5 ready MoveJ 0.79 0 0 0.017455||
creeping at 0.017452 rad/s, slower than the move's 1 deg/s: a sag|10 5 ready MoveJ 0.79 0 0 0.017452||joint|ready|5.0|0.10|A4:90.79:90.00:0.79
a motion still commanded (0.000001 rad/s): none|10 5 ready MoveJ 0.79 0 0.000001 0||
a linear move resting 0.19 mm off and turned 0.28 deg, within its 0.2 mm and 0.005 rad: none|10 5 squareA MoveL 0.79 0 0 0 0.19 0.28 0||
a linear move resting 0.21 mm off: a sag|10 5 squareA MoveL 0.79 0 0 0 0.21 0 0||linear|squareA|5.0|0.20|0.29|0.21|0.00
a linear move turned 0.30 deg, beyond its 0.005 rad: a sag|10 5 squareA MoveL 0 0 0 0 0 0.30 0||linear|squareA|5.0|0.20|0.29|0.00|0.30
a linear move 1.63 mm off, its tool still commanded (0.000001 m/s): none|10 5 squareA MoveL 0 0 0 0 1.63 0 0.000001||
a linear move 1.63 mm off, creeping at 0.017455 rad/s: none|10 5 squareA MoveL 0 0 0 0.017455 1.63 0 0||
a linear move 1.63 mm off for 1.99 s: none yet|10 2 squareA MoveL 0 0 0 0 1.63 0 0||
the plan's level 5 of a linear move: 0.9 mm off is within its 1 mm|10 5 squareB MoveL 0 0 0 0 0.9 0 0||
the plan's level 0 of a linear move: none|10 5 squareZ MoveL 0 0 0 0 3 0 0||
a joint move's commanded tool speed is not its own: a sag all the same|10 5 ready MoveJ 0.79 0 0 0 0 0 0.2||joint|ready|5.0|0.10|A4:90.79:90.00:0.79
a move named with a per cent sign, named as it is|10 3 at100% MoveJ 0.79 0 0 0||joint|at100%|3.0|0.10|A4:90.79:90.00:0.79
another primitive resting off: not judged|10 5 hold Hold 0.79 0 0 0 1.63 0 0||
1.5 s in one move, then 1.5 s in the next: none|10 1.5 ready MoveJ 0.79 0 0 0;11.5 1.5 jointB MoveJ 0.79 0 0 0||
1.5 s, a hole of 0.6 s in the rows, 1.5 s: none|10 1.5 ready MoveJ 0.79 0 0 0;12.1 1.5 ready MoveJ 0.79 0 0 0||
1.5 s, a hole of 0.4 s in the rows, 1.5 s: a sag|10 1.5 ready MoveJ 0.79 0 0 0;11.9 1.5 ready MoveJ 0.79 0 0 0||joint|ready|3.4|0.10|A4:90.79:90.00:0.79
1.2 s at the end of the older part, 1.0 s in the newer: a sag|10 1.2 ready MoveJ 0.79 0 0 0|11.2 1 ready MoveJ 0.79 0 0 0|joint|ready|2.2|0.10|A4:90.79:90.00:0.79
still moving, then at rest 2.1 s: a sag of the last 2.1 s|10 1 ready MoveJ 0.79 0 0.2 0.2;11 2.1 ready MoveJ 0.79 0 0 0||joint|ready|2.1|0.10|A4:90.79:90.00:0.79
at rest 2.1 s, then moving again: none|10 2.1 ready MoveJ 0.79 0 0 0;12.1 0.1 ready MoveJ 0.79 0 0.2 0.2||
EOF
# A row being written (cut short) at the end is passed over: one of the arm moving again, cut
# at 133 of the 134 columns read, leaves the sag of the rows before it; one of 134 is read.
for cut in 133 134; do
  rows 10 2.1 ready MoveJ 0.79 0 0 0 >"$WORK/older"
  rows 12.1 0.01 ready MoveJ 0.79 0 0.2 0.2 | cut -d, -f1-"$cut" | tr -d '\n' >"$WORK/newer"
  got=$(arm_sag_judge "$LEVELS" "$WORK/older" "$WORK/newer")
  want="joint|ready|2.1|0.10|A4:90.79:90.00:0.79"
  [ "$cut" = 133 ] || want=
  if [ "$got" = "$want" ]; then echo "ok: a row cut at $cut columns"; else echo "CHECK FAILED (a row cut at $cut columns): [$got], not [$want]"; failed=1; fi
done
# Only the newest rows of a part are read: 10 s of the arm's time (1000 rows; all 3050 read,
# it would rest 10.5 s).
rows 10 20 ready MoveJ 0.79 0 0.2 0.2 >"$WORK/older"
rows 30 10.5 ready MoveJ 0.79 0 0 0 >>"$WORK/older"
got=$(arm_sag_judge "$LEVELS" "$WORK/older")
want="joint|ready|10.0|0.10|A4:90.79:90.00:0.79"
if [ "$got" = "$want" ]; then echo "ok: the newest 1000 rows"; else echo "CHECK FAILED (the newest 1000 rows): [$got], not [$want]"; failed=1; fi
# Parts gone meanwhile (the plan's end merges them) give no sag and no failure, also under
# the run's own errexit and pipefail.
got=$(bash -c 'set -euo pipefail; source "$1"; arm_sag_judge "" "$2/gone-older" "$2/gone-newer"; echo judged' _ "$LIB" "$WORK" 2>&1)
if [ "$got" = judged ]; then echo "ok: parts gone meanwhile"; else echo "CHECK FAILED (parts gone meanwhile): [$got], not [judged]"; failed=1; fi
# How a run says it.
text=$(arm_sag_text "joint|ready|2.1|0.10|A4:90.79:90.00:0.79 A2:29.59:30.00:0.41" 1.86)
want="the arm sags: the joint move ready does not reach its target: A4 rests 0.79 deg off it (90.79 against 90.00 deg; also A2 0.41 deg off (29.59 against 30.00)), beyond the move's tolerance of 0.10 deg, at rest for 2.1 s of the arm's time with no motion commanded, so the move would wait there for ever; the simulated arm carries 1.86 kg at its flange that helmsman's model does not know"
[ "$text" = "$want" ] || { echo "CHECK FAILED (the text): [$text]"; failed=1; }
text=$(arm_sag_text "joint|ready|2.1|0.10|A4:90.79:90.00:0.79" 0)
[[ "$text" == *"; the simulated arm is not the arm of helmsman's model (its weight differs)" ]] ||
  { echo "CHECK FAILED (the text without a payload): [$text]"; failed=1; }
text=$(arm_sag_text "linear|squareA|2.3|0.20|0.29|1.63|0.22" 0.15)
want="the arm sags: the linear move squareA does not reach its target: its tool rests 1.63 mm off it, turned 0.22 deg, beyond the move's tolerance of 0.20 mm and 0.29 deg, at rest for 2.3 s of the arm's time with no motion commanded, so the move would wait there for ever; the simulated arm carries 0.15 kg at its flange that helmsman's model does not know"
[ "$text" = "$want" ] || { echo "CHECK FAILED (the text of a linear move): [$text]"; failed=1; }
[ "$failed" = 0 ] && echo "the sag judge: every case as expected"
exit "$failed"
