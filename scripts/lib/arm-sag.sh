# shellcheck shell=bash
# Sourced by scripts/run-arm.sh: a move of the demo that rests off its target.
#
# The cell's moves leave their node once the arm is within the move's tolerance for 10
# cycles; they never end by themselves. The joint move (MoveJ) takes every joint within
# |q - target| + |dq| <= targetTolLevel x 0.1 deg with the joint speeds' norm below 1 deg/s;
# the linear move (MoveL) its tool point within targetTolLevel x 0.2 mm and its
# orientation within targetTolLevel x 0.005 rad. On an arm that is not helmsman's model (a
# payload or a weight it does not know) the tasks' gains hold the arm where the torque it
# lacks is balanced by the error, off the target: the arm rests there, the move waits, and
# so would the demo until PLAN_LIMIT_S. Such a move is a sag.
#
# The judge reads the plan log's part files (their rows every 10 ms of the arm's time; the
# first column is the arm's time): a move sags once, for ARM_SAG_REST_S seconds of the
# arm's time in a row,
#   - no motion is commanded: each row of the stretch commands no speed (the joint move's
#     commanded joint speeds, the linear move's commanded tool speeds, all print 0: its
#     path has ended, or has not begun);
#   - the arm rests: the norm of the measured joint speeds is below ARM_SAG_REST_NORM (the
#     joint move's own 1 deg/s);
#   - the arm is out of the move's tolerance: a joint's |q - q_commanded| + |dq| (joint
#     move), or the tool point's distance or turn from its commanded pose (linear move),
#     beyond the node's targetTolLevel times the move's tolerance (level 0 takes the target
#     at once: never a sag).
# The moves' reach tests need 10 cycles (10 ms) once the arm is in tolerance, and their
# gains (joint move kp 400, kv 40: critically damped at 20 rad/s; linear move kp 200, kv 30)
# close a residual error within a few tenths of a second: an arm that rests 2 s out of
# tolerance with no motion commanded will not reach its target. The arm's time, not the
# wall clock, is what is counted, so a busy machine that runs the cycle late makes no sag of
# a move that is still settling.
ARM_SAG_REST_S=2.0
ARM_SAG_REST_NORM=0.017453292519943295       # rad/s, the joint move's own "at rest" (1 deg/s)
ARM_SAG_JOINT_TOL=0.0017453292519943296      # rad a level, the joint move's 0.1 deg
ARM_SAG_POS_TOL=0.0002                       # m a level, the linear move's 0.2 mm
ARM_SAG_TURN_TOL=0.005                       # rad a level, the linear move's orientation
ARM_SAG_DEFAULT_LEVEL=1                      # the moves' default targetTolLevel
ARM_SAG_ROWS=1000                            # rows of each part read (10 s of the arm's time)

# arm_sag_levels <plan file>: "<node> <targetTolLevel>;" for each node that sets its level
# (nothing for no file: the moves' default levels; never a read of standard input).
arm_sag_levels() {
  awk '
    /^[ \t]*node_name:/ { if (match($0, /node_name: *"[^"]*"/)) { s = substr($0, RSTART, RLENGTH); sub(/^node_name: *"/, "", s); sub(/"$/, "", s); node = s } }
    /name: *"targetTolLevel"/ { want = 1 }
    want && /rhs_param/ && match($0, /data: *"[^"]*"/) {
      s = substr($0, RSTART, RLENGTH); sub(/^data: *"/, "", s); sub(/"$/, "", s)
      if (s ~ /^[0-9]+$/) printf "%s %d;", node, s + 0
      want = 0
    }' "$1" </dev/null 2>/dev/null || true
}

# arm_sag_judge <levels (arm_sag_levels)> <part file>...: the rows of the part files, oldest
# part first, judged as above; prints the sag as one line, of a joint move
#   joint|<move>|<rested s>|<tolerance deg>|<joint>:<measured deg>:<commanded deg>:<off deg> ...
# (each joint out of tolerance, the farthest first), of a linear move
#   linear|<move>|<rested s>|<tolerance mm>|<tolerance deg>|<off mm>|<turned deg>
# or nothing. Rows not whole (a row being written: fewer than the 134 columns read) are
# passed over.
arm_sag_judge() {
  local levels=$1 f
  shift
  # A part that goes away meanwhile (the plan's end merges them) gives no rows: no failure.
  for f in "$@"; do { tail -n "$ARM_SAG_ROWS" "$f" 2>/dev/null || true; } | cut -d, -f1-134; done |
    awk -F, -v rest_s="$ARM_SAG_REST_S" -v rest_norm="$ARM_SAG_REST_NORM" -v joint_tol="$ARM_SAG_JOINT_TOL" \
      -v pos_tol="$ARM_SAG_POS_TOL" -v turn_tol="$ARM_SAG_TURN_TOL" -v default_level="$ARM_SAG_DEFAULT_LEVEL" \
      -v levels="$levels" '
    BEGIN {
      n = split(levels, ls, ";")
      for (i = 1; i <= n; i++) if (split(ls[i], a, " ") == 2) level[a[1]] = a[2]
      deg = 57.29577951308232
    }
    NF < 134 { next }
    {
      path = $4; n = split(path, p, "::"); move = p[n]
      if (move == "") move = $3
      t = $1 + 0
      # Another node, or a hole in the rows read (the rows of the newer part after those
      # of the older): nothing before it counts.
      if (path != last_path || t - last_t > 0.5) since = -1
      last_path = path; last_t = t
      norm = 0
      for (j = 0; j < 7; j++) norm += $(43 + j) * $(43 + j)
      lv = (move in level) ? level[move] : default_level
      # The sag this row shows, as the text before and after its time at rest.
      head = ""; tail = ""; commanded = 0
      if ($6 == "MoveJ" && lv > 0) {
        # Commanded joint speeds (29-35); commanded (8-14) and measured (22-28) joint
        # positions, measured joint speeds (43-49).
        for (j = 0; j < 7; j++) if ($(29 + j) + 0 != 0) commanded = 1
        tol = lv * joint_tol; worst = 0; joints = ""
        for (j = 0; j < 7; j++) {
          off = $(22 + j) - $(8 + j); if (off < 0) off = -off
          dq = $(43 + j); if (dq < 0) dq = -dq
          if (off + dq > tol) {
            e = sprintf("A%d:%.2f:%.2f:%.2f", j + 1, $(22 + j) * deg, $(8 + j) * deg, off * deg)
            if (off > worst) { joints = e (joints == "" ? "" : " " joints); worst = off } else joints = (joints == "" ? e : joints " " e)
          }
        }
        if (joints != "") { head = "joint|" move "|"; tail = sprintf("|%.2f|", tol * deg) joints }
      } else if ($6 == "MoveL" && lv > 0) {
        # Commanded tool speeds (111-116); the tool pose error, commanded less measured,
        # its position (123-125, m) and its turn (126-128, a rotation vector, rad).
        for (j = 0; j < 6; j++) if ($(111 + j) + 0 != 0) commanded = 1
        d = sqrt($123 * $123 + $124 * $124 + $125 * $125)
        r = sqrt($126 * $126 + $127 * $127 + $128 * $128)
        if (d > lv * pos_tol || r > lv * turn_tol) {
          head = "linear|" move "|"
          tail = sprintf("|%.2f|%.2f|%.2f|%.2f", lv * pos_tol * 1000, lv * turn_tol * deg, d * 1000, r * deg)
        }
      }
      if (head != "" && !commanded && sqrt(norm) < rest_norm) {
        if (since < 0) since = t
        found = (t - since >= rest_s - 1e-9) ? head sprintf("%.1f", t - since) tail : ""
      } else {
        since = -1; found = ""
      }
    }
    END { if (found != "") print found }' || true
}

# arm_sag_parts <run folder> <plan>: the plan log's part files, the older one first.
arm_sag_parts() {
  ls -tr "$1"/"$2"_*_0[12] 2>/dev/null || true
}

# arm_sag_plan_file <plans folder> <plan>: the plan file whose plan_name is the plan (of the
# folder's own files, then of its folders'), or nothing.
arm_sag_plan_file() {
  local f
  for f in "$1"/*.plan "$1"/*/*.plan; do
    [ -f "$f" ] || continue
    if sed -nE 's/^[[:space:]]*plan_name:[[:space:]]*"([^"]*)".*/\1/p' "$f" 2>/dev/null | head -n 1 | grep -qxF -- "$2"; then
      printf '%s\n' "$f"
      return 0
    fi
  done
}

# arm_sag_text <judge line> <payload kg>: the sag as the run's failure says it.
arm_sag_text() {
  local kind move rested tol joints first rest j name at cmd off n a c o why tol_deg off_mm turn where
  IFS='|' read -r kind move rested tol joints <<<"$1"
  if [[ "$2" =~ [1-9] ]]; then
    why="the simulated arm carries $2 kg at its flange that helmsman's model does not know"
  else
    why="the simulated arm is not the arm of helmsman's model (its weight differs)"
  fi
  if [ "$kind" = linear ]; then
    IFS='|' read -r _ _ _ _ tol_deg off_mm turn <<<"$1"
    where="its tool rests $off_mm mm off it, turned $turn deg, beyond the move's tolerance of $tol mm and $tol_deg deg"
  else
    first=${joints%% *}
    IFS=: read -r name at cmd off <<<"$first"
    rest=
    for j in ${joints#"$first"}; do
      IFS=: read -r n a c o <<<"$j"
      rest+="${rest:+, }$n $o deg off ($a against $c)"
    done
    where="$name rests $off deg off it ($at against $cmd deg${rest:+; also $rest}), beyond the move's tolerance of $tol deg"
  fi
  printf '%s\n' "the arm sags: the $kind move $move does not reach its target: $where, at rest for $rested s of the arm's time with no motion commanded, so the move would wait there for ever; $why"
}
