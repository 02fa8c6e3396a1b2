#!/usr/bin/env bash
# The whole test suite: the release build and the sanitizer build, each with
# every CTest case, the threaded cases under ThreadSanitizer, then each fuzz
# target for a few seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)
status=0
for flavour in release asan; do
  echo "=== $flavour build"
  "$top/scripts/build.sh" "$flavour"
  echo "=== $flavour tests"
  (cd "$top/build/$flavour" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1
done
# Tests whose name holds "Threaded" run once more under ThreadSanitizer.
echo "=== tsan build"
"$top/scripts/build.sh" tsan
echo "=== tsan tests"
(cd "$top/build/tsan" && ctest --output-on-failure -j "$jobs" --timeout 600 -R Threaded --no-tests=ignore) || status=1
"$top/scripts/fuzz.sh" "$top/build/asan" "${QAM_FUZZ_SECONDS:-5}" || status=1
exit $status
