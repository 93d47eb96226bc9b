#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs helmsman on the shipped
# sample configuration with the simulated robot.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -x build/app/helmsman/helmsman ]; then
  exec build/app/helmsman/helmsman config/sample robot.xml "$@"
fi
echo "Build finished. The helmsman program is not part of the tree yet; the libraries and their tests are built in ./build."
