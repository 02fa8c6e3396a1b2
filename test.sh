#!/usr/bin/env bash
# The whole test suite: the release build and the sanitizer build, each with
# every CTest case, the threaded cases under ThreadSanitizer, then each fuzz
# target for a few seconds. Ends with one line "N passed, N failed".
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/deps.sh"
jobs=$(nproc)
status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# run_ctest FLAVOUR [CTEST ARGS...]: runs and counts one build's cases.
run_ctest() {
  local flavour=$1; shift
  echo "=== $flavour tests"
  (cd "$top/build/$flavour" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") | tee "$log" || status=1
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + t - f))
    failed=$((failed + f))
  fi
}

for flavour in release asan; do
  echo "=== $flavour build"
  "$top/scripts/build.sh" "$flavour"
  run_ctest "$flavour"
done
# Tests whose name holds "Threaded" run once more under ThreadSanitizer.
echo "=== tsan build"
"$top/scripts/build.sh" tsan
run_ctest tsan -R Threaded --no-tests=ignore

fuzz_log=$(mktemp)
"$top/scripts/fuzz.sh" "$top/build/asan" "${QAM_FUZZ_SECONDS:-5}" | tee "$fuzz_log" || status=1
passed=$((passed + $(grep -c ': ok$' "$fuzz_log" || true)))
failed=$((failed + $(grep -c ': FAILED$' "$fuzz_log" || true)))
rm -f "$fuzz_log"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
