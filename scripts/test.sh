#!/usr/bin/env bash
# Checks that every source is in the house style and that the tool alone
# builds from a bare toolchain, then builds and runs every test: first an
# optimised build with all tests (the full-size end-to-end run included),
# then the Debian package of that build, checked with lintian, installed (as
# root) and its programs run, then the same sources under AddressSanitizer
# and UBSan (the full-size run left out there; built while the optimised
# build's tests run), then each fuzz target for a bounded time. Two checks
# run only when asked for: the complete I/O fault sweep over every record
# write (label faultsweep_full) and the exhaustive check of the real
# formatter (label exhaustive), e.g.
#   (cd build/release && ctest -L exhaustive)
set -euo pipefail
cd "$(dirname "$0")/.."
# Both sets of packages: the build set and the test set.
scripts/deps.sh all
# Every source in the house style, before anything is built.
scripts/format.sh --check
# The workflows (configure, build, test) are the presets in CMakePresets.json.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# Most tests spend their time waiting for their files to reach stable
# storage, not on the processor: four at a time per core keeps it busy.
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((4 * $(nproc)))}

# The presets build with Ninja; a build folder that an earlier checkout made
# with another generator cannot be configured again, so it is made afresh.
for dir in build/release build/asan build/fuzz build/tool build/tool-check; do
  if [[ -f $dir/CMakeCache.txt ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
done

# The tool alone configures and builds where no package beyond the compiler,
# CMake and MPI is found: the preset hides the others from the configure.
# Unoptimised, as what is checked here is that it builds; the optimised
# build is the release one below.
cmake --workflow --preset tool-check

cmake --preset release
cmake --build --preset release

# The sanitizer build compiles while the optimised build's tests run: most
# of those wait on storage, a Slurm controller or a time limit, which leaves
# the processors half idle. Its output is shown when it is done.
mkdir -p build
asan_log=build/asan-build.log
(cmake --preset asan && cmake --build --preset asan) >"$asan_log" 2>&1 &
asan_build=$!
# A failure on the way waits for that build rather than leaving it behind.
trap 'wait "$asan_build" 2>/dev/null || true' EXIT

ctest --preset release

scripts/package_test.sh build/release

if ! wait "$asan_build"; then
  cat "$asan_log"
  echo "the sanitizer build failed" >&2
  exit 1
fi
trap - EXIT
tail -n 1 "$asan_log"
ctest --preset asan

if command -v clang++ >/dev/null &&
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null; then
  cmake --workflow --preset fuzz
  cat build/fuzz/fuzz/work/*.summary
else
  echo "fuzzing skipped: clang with libFuzzer is not installed"
fi
