#!/usr/bin/env bash
# Builds and runs every test: first an optimised build with all tests (the
# full-size end-to-end run included), then the same sources under
# AddressSanitizer and UBSan (the full-size run left out there). The
# exhaustive check of the real formatter runs only on request:
#   (cd build/release && ctest -L exhaustive)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=ON
cmake --build build/release -j"$jobs"
(cd build/release && ctest --output-on-failure -j"$jobs" -LE exhaustive)

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELBRIX_SANITIZE=ON -DZELBRIX_TESTS=ON
cmake --build build/asan -j"$jobs"
(cd build/asan && ctest --output-on-failure -j"$jobs" -LE "fullsize|exhaustive")
