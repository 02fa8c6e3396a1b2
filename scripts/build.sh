#!/usr/bin/env bash
# Configures and builds one flavour into a build directory.
#   scripts/build.sh release   -> build/release (g++, -Werror)
#   scripts/build.sh asan      -> build/asan    (clang, ASan + UBSan, fuzz targets)
#   scripts/build.sh tsan     -> build/tsan    (clang, ThreadSanitizer)
#   scripts/build.sh bench     -> build/bench   (g++ -O2, benchmarks)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-release}
dir="$top/build/$flavour"
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
                 -DQAM_SANITIZE=ON -DQAM_FUZZ=ON) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQAM_TSAN=ON) ;;
  bench)   args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DQAM_BENCH=ON
                 -DQAM_WERROR=OFF) ;;  # g++ 12 gives false -O3 stringop warnings; the release build is the warnings gate
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "${QAM_JOBS:-$(nproc)}"
