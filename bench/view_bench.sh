#!/usr/bin/env bash
# Full-size speed of zelbrix-export and zelbrix-map, from the input files and
# recombined from the per-task files.
#
#   bench/view_bench.sh
#
# Builds a release build in build/bench, generates one full-size input set in
# the work directory, runs the tool there, then times every program under
# bench/rankstat (wall and CPU time, peak resident and peak private memory,
# RssAnon) and prints `ncdump -h` of the export. The work directory
# is removed at the end.
#
# Environment:
#   ZELBRIX_VIEW_BENCH_DIR  work directory (default /dev/shm/zelbrix-view-bench,
#                           else build/view-bench-work); about 9 GB are needed
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/bench"
default_work=/dev/shm/zelbrix-view-bench
[[ -d /dev/shm ]] || default_work="$repo/build/view-bench-work"
work=${ZELBRIX_VIEW_BENCH_DIR:-$default_work}

# shellcheck source=../scripts/quiet.sh
source "$repo/scripts/quiet.sh"
# shellcheck source=./bench_lib.sh
source "$repo/bench/bench_lib.sh"

echo "== build (Release) in $build"
quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF
quiet cmake --build "$build" -j"$(nproc)" --target zelbrix zelbrix_gen zelbrix-export zelbrix-map \
  rankstat

if [[ -e $work ]]; then
  echo "!! $work exists; remove it or give another ZELBRIX_VIEW_BENCH_DIR" >&2
  exit 1
fi
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((avail_kb < 9 * 1024 * 1024)); then
  echo "!! the benchmark needs about 9 GB free in $work" >&2
  exit 1
fi

echo "== generating a full-size input set and running the tool in $work"
"$build/zelbrix-gen" "$work" --seed 7
(cd "$work" && "$build/zelbrix" <stdin.txt >/dev/null)

# Runs "$@" in $work under rankstat; prints one line.
timed() {
  local label=$1
  shift
  rm -rf "$work/.stats"
  mkdir "$work/.stats"
  if ! (cd "$work" && "$build/bench/rankstat" "$work/.stats" "$@" >"$work/.out" 2>"$work/.err"); then
    echo "!! $label failed:" >&2
    cat "$work/.err" >&2
    exit 1
  fi
  stat_fields "$work/.stats/rank.0" | awk -v l="$label" '{
    printf "   %-38s wall %6.2f s   CPU %6.2f s   peak RSS %7.1f MiB   peak private %7.1f MiB\n",
      l, $1, $2, $3 / 1024, $4 / 1024 }'
}

echo "== timings ($(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg))"
timed "zelbrix-export (inputs)" "$build/zelbrix-export" -o inputs.nc
ls -l "$work/inputs.nc" | awk '{ printf "   %-34s %d bytes\n", "inputs.nc", $5 }'
echo "== ncdump -h inputs.nc"
ncdump -h "$work/inputs.nc" | sed 's/^/   | /'
rm -f "$work/inputs.nc"
timed "zelbrix-export --from tasks" "$build/zelbrix-export" --from tasks -o tasks.nc
ls -l "$work/tasks.nc" | awk '{ printf "   %-34s %d bytes\n", "tasks.nc", $5 }'
rm -f "$work/tasks.nc"
timed "zelbrix-map --fields t --level 50" "$build/zelbrix-map" --fields t --level 50 -o t.png
# The same picture again, over the first (-O).
timed "zelbrix-map ... --from tasks" "$build/zelbrix-map" --fields t --level 50 --from tasks -O \
  -o t.png
timed "zelbrix-map --tasks" "$build/zelbrix-map" --tasks -o d.png
