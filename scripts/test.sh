#!/usr/bin/env bash
# Builds and runs every test: first an optimised build with all tests (the
# full-size end-to-end run included), then the Debian package of that build,
# checked with lintian, installed (as root) and its programs run, then the same sources under
# AddressSanitizer and UBSan (the full-size run left out there), then each
# fuzz target for a bounded time. Two checks run only when asked for: the
# complete I/O fault sweep over every record write (label faultsweep_full)
# and the exhaustive check of the real formatter (label exhaustive), e.g.
#   (cd build/release && ctest -L exhaustive)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=ON
cmake --build build/release -j"$jobs"
(cd build/release && ctest --output-on-failure -j"$jobs" -LE 'faultsweep_full|exhaustive')

scripts/package_test.sh build/release

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELBRIX_SANITIZE=ON -DZELBRIX_TESTS=ON
cmake --build build/asan -j"$jobs"
(cd build/asan && ctest --output-on-failure -j"$jobs" -LE 'fullsize|faultsweep_full|exhaustive')

if command -v clang++ >/dev/null &&
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null; then
  cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++
  cmake --build build/fuzz -j"$jobs"
  (cd build/fuzz && ctest --output-on-failure -j"$jobs")
  cat build/fuzz/work/*.summary
else
  echo "fuzzing skipped: clang with libFuzzer is not installed"
fi
