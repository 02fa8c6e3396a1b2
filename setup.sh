#!/usr/bin/env bash
# First command on a fresh Debian machine: installs what is missing, builds
# everything and runs the main job in a sandbox (nothing outside build/).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh" release
"$top/scripts/mainjob.sh" "$top/build/release"
