#!/usr/bin/env bash
# The whole test suite: the release build and the sanitizer build, each with
# every CTest case, the threaded cases under ThreadSanitizer, each fuzz target
# for a few seconds, and the checks of the libraries' boundaries (includes of
# internal headers, exported symbols). Ends with one line "N passed, N failed"
# (", N skipped" added when a case skipped).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/deps.sh"
jobs=${QAM_JOBS:-$(nproc)}
status=0
passed=0
failed=0
skipped=0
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
    local f t s
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    # A skipped case is neither passed nor failed; CTest lists it as "(Skipped)".
    s=$(grep -cE '^\s+[0-9]+ - .* \(Skipped\)$' "$log" || true)
    passed=$((passed + t - f - s))
    failed=$((failed + f))
    skipped=$((skipped + s))
  fi
}

# run_check COMMAND...: one check, counted as one case; it prints what it
# found and its verdict line "check NAME: ok" or "check NAME: FAILED".
run_check() {
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    status=1
  fi
}

echo "=== checks of the source tree"
run_check python3 "$top/scripts/check_includes.py" "$top"

for flavour in release asan; do
  echo "=== $flavour build"
  "$top/scripts/build.sh" "$flavour"
  run_ctest "$flavour"
done
echo "=== checks of the release build"
run_check python3 "$top/scripts/check_symbols.py" "$top/build/release" "$top"
# Tests whose name holds "Threaded" run once more under ThreadSanitizer.
echo "=== tsan build"
"$top/scripts/build.sh" tsan
run_ctest tsan -R Threaded --no-tests=ignore

fuzz_log=$(mktemp)
"$top/scripts/fuzz.sh" "$top/build/asan" "${QAM_FUZZ_SECONDS:-5}" | tee "$fuzz_log" || status=1
passed=$((passed + $(grep -c ': ok$' "$fuzz_log" || true)))
failed=$((failed + $(grep -c ': FAILED$' "$fuzz_log" || true)))
rm -f "$fuzz_log"

if [ "$skipped" -gt 0 ]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
[ "$failed" -eq 0 ] || status=1
exit $status
