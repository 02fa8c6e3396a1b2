#!/usr/bin/env bash
# The main job: drives the built programs end to end in a sandbox under
# QAM_ROOT inside the build directory, and shows what they did.
set -euo pipefail
build=${1:?usage: mainjob.sh BUILD_DIR}
sandbox="$build/sandbox"
rm -rf "$sandbox"
mkdir -p "$sandbox"
export QAM_ROOT="$sandbox"
ran=0
for job in "$(dirname "$0")"/mainjob.d/*.sh; do
  [ -f "$job" ] || continue
  echo "=== $(basename "$job" .sh)"
  bash "$job" "$build" "$sandbox"
  ran=1
done
[ "$ran" = 1 ] || echo "no programs are built yet; the libraries and their tests are in $build"
