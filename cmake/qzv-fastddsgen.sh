#!/usr/bin/env bash
# Generates the C++ types and type supports of an IDL file with fastddsgen, as the build
# does (lib/QzvRobot/CMakeLists.txt).
#
#   cmake/qzv-fastddsgen.sh FASTDDSGEN IDL OUT_DIR TEMP_DIR
#
# fastddsgen runs the C preprocessor on the IDL into "<temp>/<name of the IDL>.cc" and
# parses that file; its temporary folder is /tmp unless one is given. A fixed name in a
# folder every user shares means two builds on the machine at once read each other's
# half-written copy (the generation then ends with status 0 but without the type
# supports), and a link another user plants at that name is written through by the
# builder, root included. So the preprocessed copy goes to TEMP_DIR, a folder of the
# build's own, made here if missing and open to its owner only. The Java VM fastddsgen runs
# on makes no performance-data folder in /tmp either (hsperfdata_<user>).
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: qzv-fastddsgen.sh FASTDDSGEN IDL OUT_DIR TEMP_DIR" >&2
  exit 2
fi
fastddsgen=$1 idl=$2 out=$3 tmp=$4
mkdir -p -- "$out"
mkdir -p -- "$tmp"
chmod 700 -- "$tmp"
export JAVA_TOOL_OPTIONS="${JAVA_TOOL_OPTIONS:+$JAVA_TOOL_OPTIONS }-XX:-UsePerfData"
exec "$fastddsgen" -replace -t "$tmp" -d "$out" "$idl"
