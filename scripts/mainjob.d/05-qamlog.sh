#!/usr/bin/env bash
# Puts the agent's default logging properties in place inside the sandbox as
# the deployment tool will: the file goes to utilities/default of the
# installation directory and /etc/qamlog.properties links to it.
#   bash 05-qamlog.sh BUILD_DIR SANDBOX
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
sandbox=$(cd "${2:?usage: 05-qamlog.sh BUILD_DIR SANDBOX}" && pwd)
install="$sandbox/opt/qam"
mkdir -p "$install/utilities/default" "$sandbox/etc"
install -m 0644 "$top/agent/install/utilities/default/qamlog.properties" "$install/utilities/default/qamlog.properties"
ln -sfn "$install/utilities/default/qamlog.properties" "$sandbox/etc/qamlog.properties"
echo "  etc/qamlog.properties -> ${install#"$sandbox"/}/utilities/default/qamlog.properties"
echo "  objects: $(grep -v '^#' "$sandbox/etc/qamlog.properties" | grep -c '=') properties of $(grep -v '^#' "$sandbox/etc/qamlog.properties" | sed -n 's/^\([^ =]*\)\.[^.= ]* *=.*/\1/p' | sort -u | wc -l) objects"
