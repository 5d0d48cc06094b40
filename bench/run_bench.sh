#!/usr/bin/env bash
# Full-size speed and memory of the tool against the I/O floor.
#
#   bench/run_bench.sh
#
# Builds a release build in build/bench, generates one full-size input set,
# then runs the tool and the I/O floor (bench/iofloor.cpp) alternately,
# ZELBRIX_BENCH_RUNS times each (default 3), each under /usr/bin/time -v,
# with the outputs of every run deleted and the page cache written back
# before the next. Prints every run's wall time and peak resident memory,
# then both medians, their ratio, and the tool's peak memory against the
# size of its field store. Finally a rough breakdown of the tool's time: its
# phases, read from the times of the files it wrote, and (when perf is
# installed) one extra run's user and system time.
#
# Environment:
#   ZELBRIX_BENCH_DIR   work directory (default build/bench-work); about
#                       5 GB are needed there
#   ZELBRIX_BENCH_RUNS  runs of each program (default 3)
#   ZELBRIX_BENCH_SEED  generator seed (default 1)
#   ZELBRIX_BENCH_KEEP  1 = keep the input set afterwards for another
#                       invocation (it is reused when present)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/bench"
work=${ZELBRIX_BENCH_DIR:-$repo/build/bench-work}
runs=${ZELBRIX_BENCH_RUNS:-3}
seed=${ZELBRIX_BENCH_SEED:-1}
keep=${ZELBRIX_BENCH_KEEP:-0}

# Size of the tool's global field store for the production grid, and the
# allowance above it for everything else the process holds.
store_bytes=2190574200
allowance_bytes=$((64 * 1024 * 1024))

if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "ZELBRIX_BENCH_RUNS must be a positive integer, not '$runs'" >&2
  exit 2
fi

# shellcheck source=../scripts/quiet.sh
source "$repo/scripts/quiet.sh"

echo "== build (Release) in $build"
quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF
quiet cmake --build "$build" -j"$(nproc)" --target zelbrix zelbrix_gen iofloor
tool="$build/zelbrix"
gen="$build/zelbrix_gen"
floor="$build/bench/iofloor"

inputs="$work/inputs"
tool_dir="$work/tool-run"
floor_dir="$work/floor-run"
logs="$work/logs"

cleanup() {
  rm -rf "$tool_dir" "$floor_dir"
  if [[ $keep != 1 ]]; then
    rm -rf "$inputs"
  fi
}
trap cleanup EXIT

mkdir -p "$work" "$logs"
avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
echo "== work directory $work ($((avail_kb / 1024 / 1024)) GiB free)"
# Inputs 2.2 GB plus one run's outputs 2.5 GB (runs are deleted one by one).
if [[ ! -f $inputs/.complete-seed-$seed ]] && ((avail_kb < 5 * 1024 * 1024)); then
  echo "!! the benchmark needs about 5 GB free in $work" >&2
  exit 1
fi

stamp="$inputs/.complete-seed-$seed"
if [[ -f $stamp ]]; then
  echo "== reusing the input set in $inputs"
else
  rm -rf "$inputs"
  echo "== generating a full-size input set (seed $seed)"
  t0=$(date +%s.%N)
  "$gen" "$inputs" --seed "$seed" --mode plain
  sync
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "   generated in %.2f s\n", b - a }'
  touch "$stamp"
fi
du -sh --apparent-size "$inputs" | awk '{ print "   input set: " $1 }'

have_time=0
if [[ -x /usr/bin/time ]]; then
  have_time=1
else
  echo "!! /usr/bin/time is missing: wall times come from bash's time, peak memory is not measured"
fi

# A fresh directory for the tool: links to the inputs, so that deleting it
# removes exactly what the run wrote.
prepare_tool_dir() {
  rm -rf "$tool_dir"
  mkdir -p "$tool_dir"
  local f
  for f in "$inputs"/*; do
    ln -s "$f" "$tool_dir/$(basename "$f")"
  done
}

failed() {
  echo "!! '$*' failed in $dir; its standard error:" >&2
  sed 's/^/   | /' "$log.err" >&2
  exit 1
}

# Runs "$@" in directory $1 with stdin from $2, output to log prefix $3;
# sets wall (seconds) and rss (kB, or "n/a").
measure() {
  local dir=$1 in=$2 log=$3
  shift 3
  if [[ $have_time == 1 ]]; then
    if ! (cd "$dir" && /usr/bin/time -v -o "$log.time" "$@" <"$in" >"$log.out" 2>"$log.err"); then
      failed "$@"
    fi
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
             n = split($2, p, ":"); s = 0
             for (i = 1; i <= n; i++) s = s * 60 + p[i]
             printf "%.2f", s }' "$log.time")
    rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log.time")
  else
    local TIMEFORMAT=%R
    if ! wall=$( { time (cd "$dir" && "$@" <"$in" >"$log.out" 2>"$log.err"); } 2>&1 ); then
      failed "$@"
    fi
    rss=n/a
  fi
}

# Sum of the sizes of the 3,600 per-task files in a directory.
task_bytes() {
  find "$1" -maxdepth 1 -regextype posix-extended \
    -regex '.*/(vrbls01|const|hs|dgns|sfckiv3|fcstdata)\.[0-9]{4}' -printf '%s\n' |
    awk '{ s += $1; n++ } END { printf "%d files, %.0f bytes", n, s }'
}

# Where the time of a finished tool run went, from the birth and modification
# times of what it wrote: everything before the sea-ice dump is created and
# between the dump and the first task file is reading, the dump's own life
# is formatting, the first task file's birth to the last one's last write is
# the task loop. $1 run directory, $2 and $3 start and end (epoch seconds).
phases() {
  local d=$1
  local times
  times=$(stat -c '%.9W %.9Y' "$d/SICE_ZELBRIX.txt" "$d/vrbls01.0000" "$d/fcstdata.0599" 2>/dev/null |
    tr '\n' ' ') || true
  awk -v s="$2" -v e="$3" -v t="$times" 'BEGIN {
    split(t, v, " ")
    dump_b = v[1]; dump_m = v[2]; first_b = v[3]; last_m = v[6]
    if (dump_b == 0 || first_b == 0) { print "   the file system keeps no birth times: no phase times"; exit }
    read = (dump_b - s) + (first_b - dump_m)
    printf "   reading the inputs (and start-up): %6.2f s\n", read
    printf "   sea-ice text dump:                 %6.2f s\n", dump_m - dump_b
    printf "   task loop (3,600 files):           %6.2f s\n", last_m - first_b
    printf "   server file, release, exit:        %6.2f s\n", e - last_m
    printf "   total:                             %6.2f s\n", e - s
  }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One untimed run of each first: the first run after the inputs were written
# pays for memory the system has not handed out yet, which says nothing
# about either program.
echo "== warm-up run of each (not counted)"
prepare_tool_dir
measure "$tool_dir" "$tool_dir/stdin.txt" "$logs/tool.0" "$tool"
echo "   tool  $wall s"
rm -rf "$tool_dir" "$floor_dir"
measure "$inputs" /dev/null "$logs/floor.0" "$floor" "$inputs" "$floor_dir"
echo "   floor $wall s"
rm -rf "$floor_dir"

tool_walls=()
tool_rss=()
floor_walls=()
floor_rss=()
echo "== $runs runs of each, alternating"
printf '   %-6s %4s %10s %16s\n' program run "wall (s)" "peak RSS (kB)"
for ((r = 1; r <= runs; r++)); do
  prepare_tool_dir
  sync
  t_start=$(date +%s.%N)
  measure "$tool_dir" "$tool_dir/stdin.txt" "$logs/tool.$r" "$tool"
  t_end=$(date +%s.%N)
  tool_walls+=("$wall")
  tool_rss+=("$rss")
  printf '   %-6s %4d %10s %16s\n' tool "$r" "$wall" "$rss"
  if [[ $r == 1 ]]; then
    echo "   -- console report of the tool:"
    sed 's/^/   | /' "$logs/tool.1.out"
    if [[ -s $logs/tool.1.err ]]; then
      echo "   -- standard error of the tool:"
      sed 's/^/   | /' "$logs/tool.1.err"
    fi
    tool_sum=$(task_bytes "$tool_dir")
    tool_phases=$(phases "$tool_dir" "$t_start" "$t_end")
  fi
  rm -rf "$tool_dir"

  rm -rf "$floor_dir"
  sync
  measure "$inputs" /dev/null "$logs/floor.$r" "$floor" "$inputs" "$floor_dir"
  floor_walls+=("$wall")
  floor_rss+=("$rss")
  printf '   %-6s %4d %10s %16s   (%s)\n' floor "$r" "$wall" "$rss" "$(cat "$logs/floor.$r.out")"
  if [[ $r == 1 ]]; then
    floor_sum=$(task_bytes "$floor_dir")
  fi
  rm -rf "$floor_dir"
done

echo "== per-task output: tool $tool_sum; floor $floor_sum"
if [[ $tool_sum != "$floor_sum" ]]; then
  echo "!! the floor did not write what the tool wrote; its figures do not compare"
fi

tool_med=$(printf '%s\n' "${tool_walls[@]}" | median)
floor_med=$(printf '%s\n' "${floor_walls[@]}" | median)
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "min %s, max %s", lo, hi }'; }
echo "== medians over $runs runs"
echo "   tool  wall: $tool_med s ($(spread "${tool_walls[@]}"))"
echo "   floor wall: $floor_med s ($(spread "${floor_walls[@]}"))"
awk -v t="$tool_med" -v f="$floor_med" \
  'BEGIN { printf "   ratio tool / floor: %.2f (target: at most 1.30)\n", t / f }'
if [[ $have_time == 1 ]]; then
  rss_med=$(printf '%s\n' "${tool_rss[@]}" | median)
  rss_max=$(printf '%s\n' "${tool_rss[@]}" | sort -g | tail -n 1)
  floor_rss_med=$(printf '%s\n' "${floor_rss[@]}" | median)
  awk -v r="$rss_med" -v m="$rss_max" -v fr="$floor_rss_med" -v s="$store_bytes" -v a="$allowance_bytes" 'BEGIN {
    b = m * 1024
    printf "   tool  peak RSS: median %d kB, highest %d kB = %.0f bytes\n", r, m, b
    printf "   floor peak RSS: median %d kB\n", fr
    printf "   store: %.0f bytes; highest tool peak above the store: %+.1f MiB (target: at most +64 MiB, i.e. %.0f bytes)\n",
      s, (b - s) / 1048576, s + a }'
fi

# Where the tool's time goes: the phases of its first timed run, and the
# split between user and system time from one more run under perf stat.
echo "== where the tool's time goes"
echo "   phases of tool run 1 ($(awk -v w="${tool_walls[0]}" 'BEGIN { printf "%.2f s", w }')):"
printf '%s\n' "$tool_phases"
if command -v perf >/dev/null 2>&1; then
  prepare_tool_dir
  sync
  if (cd "$tool_dir" && perf stat -e task-clock,page-faults -o "$logs/perf.txt" \
        "$tool" <stdin.txt >/dev/null 2>"$logs/perf.err"); then
    echo "   one more run under perf stat:"
    grep -E 'task-clock|page-faults|elapsed|user|sys' "$logs/perf.txt" | sed 's/^ */   | /'
  else
    echo "   perf stat failed: $(head -n 1 "$logs/perf.err")"
  fi
  rm -rf "$tool_dir"
else
  echo "   perf is not installed: no user / system split"
fi
