#!/usr/bin/env bash
# Builds zelbrix, generates a full-size input set of smooth fields, runs the
# tool on it, draws the lowest level of t as a picture and writes the atlas
# of the run (every field on one page). It installs only the build set of
# scripts/deps.sh and builds only the programs it runs and those of the
# README's quick start (the small-grid tool and generator, the verifier).
#
#   scripts/demo.sh [work dir]
#
# The work directory (default build/demo, or $ZELBRIX_DEMO_DIR) ends up
# holding the inputs and everything the run wrote: about 4.7 GB. It is wiped
# first when it holds an earlier demo; any other non-empty directory is
# refused. Exits with the tool's status when the run fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/release"
work=${1:-${ZELBRIX_DEMO_DIR:-$repo/build/demo}}
marker=.zelbrix-demo
needed_gb=5

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f s", b - a }'; }

# shellcheck source=quiet.sh
source "$repo/scripts/quiet.sh"

# The same build directory as the test command, so that the two share their
# objects. A first configuration here leaves out what needs the test set's
# packages (tests, benchmarks, the export); the test command's preset turns
# them on again.
echo "== packages (the build set of scripts/deps.sh)"
t0=$(now)
quiet "$repo/scripts/deps.sh" build
t_deps=$(now)
echo "   present in $(elapsed "$t0" "$t_deps")"

echo "== building (Release) in $build"
t0=$(now)
if [[ -f $build/CMakeCache.txt ]]; then
  quiet cmake -S "$repo" -B "$build"
else
  quiet cmake -G Ninja -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF \
    -DZELBRIX_BENCH=OFF -DZELBRIX_EXPORT=OFF
fi
quiet cmake --build "$build" -j"$(nproc)" --target zelbrix zelbrix_gen zelbrix-map zelbrix-atlas \
  zelbrix-verify zelbrix_small zelbrix_small_gen
t1=$(now)
echo "   built in $(elapsed "$t0" "$t1")"

if [[ -e $work && ! -d $work ]]; then
  echo "$work exists and is not a directory" >&2
  exit 1
fi
if [[ -d $work && -n $(ls -A "$work") && ! -e $work/$marker ]]; then
  echo "$work is not empty and was not made by this script; give another work directory" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
touch "$work/$marker"
work=$(cd "$work" && pwd)

avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((avail_kb < needed_gb * 1024 * 1024)); then
  echo "only $((avail_kb / 1024)) MB free in $work; the demo needs about $needed_gb GB" >&2
  exit 1
fi

echo "== generating a full-size input set of smooth fields in $work"
t0=$(now)
"$build/zelbrix-gen" "$work" --mode smooth
t1=$(now)
gen_time=$(elapsed "$t0" "$t1")
echo "   generated in $gen_time"

echo "== running zelbrix there (console report follows)"
t0=$(now)
status=0
(cd "$work" && "$build/zelbrix" <stdin.txt) || status=$?
t1=$(now)
run_time=$(elapsed "$t0" "$t1")
if ((status != 0)); then
  echo "!! zelbrix failed with exit status $status after $run_time" >&2
  exit "$status"
fi

tasks=$(find "$work" -maxdepth 1 -regextype posix-extended \
  -regex '.*/(vrbls01|const|hs|dgns|sfckiv3|fcstdata)\.[0-9]{4}' | wc -l)
echo "== done"
echo "   outputs in:      $work"
echo "   per-task files:  $tasks (vrbls01., const., hs., dgns., sfckiv3., fcstdata. + task number)"
echo "   also written:    dgnsserver.dat, SICE_ZELBRIX.txt"
echo "   disk used:       $(du -sh "$work" | cut -f1) (inputs and outputs)"
echo "   generation took: $gen_time"
echo "   the run took:    $run_time"
echo "   remove it all with: rm -rf '$work'"

echo "== drawing level 1 of t, and the atlas of the run"
picture="$work/t_level1.png"
"$build/zelbrix-map" "$work" --fields t --level 1 --labels none -o "$picture"
t0=$(now)
atlas="$work/atlas.html"
"$build/zelbrix-atlas" "$work" -o "$atlas"
t1=$(now)
echo "   picture:         $picture"
echo "   atlas:           $atlas (every field on one page, written in $(elapsed "$t0" "$t1"); open it in a browser)"
