#!/usr/bin/env bash
# Full-size speed of zelbrix-export and zelbrix-map, from the input files and
# recombined from the per-task files.
#
#   bench/view_bench.sh
#
# Builds a release build in build/bench, generates one full-size input set in
# the work directory, runs the tool there, then times every program under
# /usr/bin/time -v and prints `ncdump -h` of the export. The work directory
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

echo "== build (Release) in $build"
quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF
quiet cmake --build "$build" -j"$(nproc)" --target zelbrix zelbrix_gen zelbrix-export zelbrix-map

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
"$build/zelbrix_gen" "$work" --seed 7
(cd "$work" && "$build/zelbrix" <stdin.txt >/dev/null)

# Runs "$@" in $work under /usr/bin/time; prints one line.
timed() {
  local label=$1
  shift
  if ! (cd "$work" && /usr/bin/time -f "%e %U %S %M" -o "$work/.time" "$@" >"$work/.out" 2>"$work/.err"); then
    echo "!! $label failed:" >&2
    cat "$work/.err" >&2
    exit 1
  fi
  read -r wall user sys rss <"$work/.time"
  printf '   %-34s wall %6.2f s   user %6.2f s   sys %5.2f s   peak RSS %7d kB\n' \
    "$label" "$wall" "$user" "$sys" "$rss"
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
timed "zelbrix-map t --level 50" "$build/zelbrix-map" t --level 50 -o t.png
timed "zelbrix-map t --level 50 --from tasks" "$build/zelbrix-map" t --level 50 --from tasks -o t.png
timed "zelbrix-map --tasks" "$build/zelbrix-map" --tasks -o d.png
