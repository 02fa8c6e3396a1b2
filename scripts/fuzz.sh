#!/usr/bin/env bash
# Runs every fuzz target of a build for a short time: fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
secs=${2:-5}
top=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$build/fuzz" ] || { echo "no fuzz targets"; exit 0; }
status=0
for f in "$build"/fuzz/*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=$(find "$top" -path "$top/build" -prune -o -type d -path "*/fuzz-corpus/$name" -print -quit)
  corpora=("$work")
  [ -n "$seeds" ] && corpora+=("$seeds")
  if "$f" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 "${corpora[@]}" >"$work.log" 2>&1; then
    echo "fuzz $name: ok"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work.log"; status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
