#!/usr/bin/env bash
# Full-size speed and memory of the tool against its I/O floors.
#
#   bench/run_bench.sh [tmpfs] [disk]        (default: both, tmpfs first)
#
# Builds a release build in build/bench and, per place, generates one
# full-size input set (kept for the next invocation with ZELBRIX_BENCH_KEEP=1).
# hyperfine then times seven programs:
#   tool     zelbrix, in a directory that links to the inputs
#   nowait   bench's zelbrix_nowait, the same sources without the wait,
#            which prints the completion line without waiting for its outputs
#            on stable storage: what that wait costs
#   tool-old zelbrix again, in the same directory, over the outputs that the
#            run before it left there (each one is cut at its first write)
#   plain    bench/iofloor: reads the inputs into fresh memory, then writes
#            3,600 files of the tool's sizes
#   mapped   bench/iofloor --mapped: maps the inputs from the page cache instead
#   mapped2  bench/iofloor --mapped --writers 2: the same with two threads
#            writing files side by side, which the tool's order forbids
#   synced   bench/iofloor --mapped --sync: one writer that then waits for its
#            files on stable storage, as the tool does before its completion
#            line; on disk, the floor the tool is held to
# in rounds of one run each, so that they alternate; one round first warms up
# and is not counted. Every program but tool-old starts in a directory without
# earlier outputs. Printed: each program's median wall, user, system and CPU
# (user + system) time, the tool's ratios to the floors in wall and in CPU
# time, the cost of the wait (tool against nowait), and from one more run of
# each the peak resident memory (/usr/bin/time) and the peak private memory
# (RssAnon, sampled from /proc/<pid>/status), with the store's size.
#
# Environment:
#   ZELBRIX_BENCH_ROUNDS  counted rounds (default 5)
#   ZELBRIX_BENCH_TMPFS   work directory on tmpfs (default /dev/shm/zelbrix-bench)
#   ZELBRIX_BENCH_DISK    work directory on disk (default build/bench-work)
#   ZELBRIX_BENCH_SEED    generator seed (default 1)
#   ZELBRIX_BENCH_KEEP    1 = keep the input sets afterwards
# Each place needs about 5 GB: 2.2 GB of inputs and one run's 2.5 GB.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/bench"
rounds=${ZELBRIX_BENCH_ROUNDS:-5}
seed=${ZELBRIX_BENCH_SEED:-1}
keep=${ZELBRIX_BENCH_KEEP:-0}
places=("$@")
((${#places[@]})) || places=(tmpfs disk)

if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "ZELBRIX_BENCH_ROUNDS must be a positive integer, not '$rounds'" >&2
  exit 2
fi

# shellcheck source=../scripts/quiet.sh
source "$repo/scripts/quiet.sh"
quiet "$repo/scripts/deps.sh"

echo "== build (Release) in $build"
quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF
quiet cmake --build "$build" -j"$(nproc)" --target zelbrix zelbrix_nowait zelbrix_gen iofloor \
  store_bytes
tool="$build/zelbrix"
nowait="$build/bench/zelbrix_nowait"
floor="$build/bench/iofloor"
store_bytes=$("$build/bench/store_bytes")

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs "$@" in directory $1 with standard input $2; prints its peak resident
# memory and its peak private memory, both in kB.
memory_of() {
  local dir=$1 in=$2 out
  shift 2
  out=$(mktemp)
  (cd "$dir" && exec /usr/bin/time -f %M -o "$out" "$@" <"$in" >/dev/null) &
  local waiter=$! pid="" anon=0 key value _ pause
  exec {pause}<> <(:)  # read -t on it waits without starting a process
  while kill -0 "$waiter" 2>/dev/null; do
    [[ -n $pid ]] || pid=$(pgrep -P "$waiter" | head -n 1) || true
    if [[ -n $pid ]]; then
      { while read -r key value _; do
          [[ $key == RssAnon: ]] && ((value > anon)) && anon=$value
        done <"/proc/$pid/status"; } 2>/dev/null || true
    fi
    read -r -t 0.01 -u "$pause" _ || true
  done
  exec {pause}<&-
  wait "$waiter"
  echo "$(tail -n 1 "$out") $anon"
  rm -f "$out"
}

# Where the time of a finished tool run went, from the birth and modification
# times of what it wrote: up to the sea-ice dump's birth and from the dump to
# the first task file is reading, the dump's own life is formatting, the first
# task file's birth to the last one's last write is the task loop. $1 run
# directory, $2 and $3 start and end (epoch seconds).
phases() {
  local times
  times=$(stat -c '%.9W %.9Y' "$1/SICE_ZELBRIX.txt" "$1/vrbls01.0000" "$1/fcstdata.0599" 2>/dev/null |
    tr '\n' ' ') || true
  awk -v s="$2" -v e="$3" -v t="$times" 'BEGIN {
    split(t, v, " ")
    if (v[1] == 0 || v[3] == 0) { print "   the file system keeps no birth times: no phases"; exit }
    printf "   reading the inputs (and start-up): %6.2f s\n", (v[1] - s) + (v[3] - v[2])
    printf "   sea-ice text dump:                 %6.2f s\n", v[2] - v[1]
    printf "   task loop (3,600 files):           %6.2f s\n", v[6] - v[3]
    printf "   server file, release, exit:        %6.2f s\n", e - v[6]
  }'
}

# Count and total size of the per-task files in a directory.
task_bytes() {
  find "$1" -maxdepth 1 -regextype posix-extended \
    -regex '.*/(vrbls01|const|hs|dgns|sfckiv3|fcstdata)\.[0-9]{4}' -printf '%s\n' |
    awk '{ s += $1; n++ } END { printf "%d files, %.0f bytes", n, s }'
}

bench_place() {
  local place=$1 work
  case $place in
    tmpfs) work=${ZELBRIX_BENCH_TMPFS:-/dev/shm/zelbrix-bench} ;;
    disk) work=${ZELBRIX_BENCH_DISK:-$repo/build/bench-work} ;;
    *) echo "unknown place '$place' (tmpfs or disk)" >&2; exit 2 ;;
  esac
  local inputs="$work/inputs" run="$work/run" logs="$work/logs"
  mkdir -p "$work" "$logs"
  local stamp="$inputs/.complete-seed-$seed"
  local avail_kb
  avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
  echo "== $place: $work ($((avail_kb / 1024 / 1024)) GiB free)"
  if [[ ! -f $stamp ]]; then
    if ((avail_kb < 5 * 1024 * 1024)); then
      echo "!! about 5 GB are needed in $work" >&2
      exit 1
    fi
    rm -rf "$inputs"
    echo "   generating a full-size input set (seed $seed)"
    quiet "$build/zelbrix_gen" "$inputs" --seed "$seed" --mode plain
    sync
    touch "$stamp"
  fi

  # A fresh run directory before every run but tool-old's: links to the
  # inputs, so that deleting it removes exactly what the run wrote; dirty
  # pages of the last run are written back first.
  local prepare="rm -rf '$run' && mkdir '$run' && ln -s '$inputs'/* '$run'/ && sync"
  local names=(tool nowait tool-old plain mapped mapped2 synced)
  local cmds=(-n tool --prepare "$prepare" "cd '$run' && '$tool' <stdin.txt >/dev/null"
              -n nowait --prepare "$prepare" "cd '$run' && '$nowait' <stdin.txt >/dev/null"
              -n tool-old --prepare sync "cd '$run' && '$tool' <stdin.txt >/dev/null"
              -n plain --prepare "$prepare" "'$floor' '$inputs' '$run/floor' >/dev/null"
              -n mapped --prepare "$prepare" "'$floor' --mapped '$inputs' '$run/floor' >/dev/null"
              -n mapped2 --prepare "$prepare" "'$floor' --mapped --writers 2 '$inputs' '$run/floor' >/dev/null"
              -n synced --prepare "$prepare" "'$floor' --mapped --sync '$inputs' '$run/floor' >/dev/null")
  rm -f "$logs"/round.*.csv
  echo "   warm-up round"
  quiet hyperfine --runs 1 "${cmds[@]}"
  local r
  for ((r = 1; r <= rounds; r++)); do
    quiet hyperfine --runs 1 --export-csv "$logs/round.$r.csv" "${cmds[@]}"
    awk -F, -v r="$r" 'NR > 1 { line = line sprintf("  %s %5.2f s (CPU %5.2f s)", $1, $2, $5 + $6) }
      END { printf "   round %d:%s\n", r, line }' "$logs/round.$r.csv"
  done

  # The CSV rows: command,mean,stddev,median,user,system,min,max; column 0
  # here is the CPU time, user + system.
  local name col
  local -A med
  for name in "${names[@]}"; do
    for col in 2 5 6 0; do
      med[$name.$col]=$(awk -F, -v n="$name" -v c="$col" '$1 == n { print c ? $c : $5 + $6 }' \
        "$logs"/round.*.csv | median)
    done
  done
  echo "-- $place, medians of $rounds runs (wall / user / system / CPU, seconds)"
  for name in "${names[@]}"; do
    printf '   %-8s %7.2f %7.2f %7.2f %7.2f\n' "$name" "${med[$name.2]}" "${med[$name.5]}" \
      "${med[$name.6]}" "${med[$name.0]}"
  done
  # On tmpfs nothing waits for a device, and the tool is held to the plain
  # one-writer floor; on disk it is held to the floor that waits as it does.
  # CPU is held to the floor on tmpfs only: on disk the tool starts the
  # writeback of its files itself, and that work counts as its own, where
  # the floors leave it to the kernel's threads.
  local mt=" (target: at most 1.00)" st="" ct=" (target: at most 1.50)"
  [[ $place == disk ]] && mt="" && st=" (target: at most 1.10)" && ct=""
  awk -v t="${med[tool.2]}" -v tc="${med[tool.0]}" -v o="${med[tool-old.2]}" -v oc="${med[tool-old.0]}" \
    -v n="${med[nowait.2]}" -v nc="${med[nowait.0]}" -v p="${med[plain.2]}" \
    -v m="${med[mapped.2]}" -v mc="${med[mapped.0]}" -v s="${med[synced.2]}" -v sc="${med[synced.0]}" \
    -v m2="${med[mapped2.2]}" -v m2c="${med[mapped2.0]}" -v mt="$mt" -v st="$st" -v ct="$ct" 'BEGIN {
    printf "   tool / plain floor:               wall %.2f (target: at most 0.60)\n", t / p
    printf "   tool / mapped floor:              wall %.2f%s, CPU %.2f%s\n", t / m, mt, tc / mc, ct
    printf "   tool / synced mapped floor:       wall %.2f%s, CPU %.2f\n", t / s, st, tc / sc
    printf "   nowait / mapped floor:            wall %.2f, CPU %.2f (neither waits)\n", n / m, nc / mc
    printf "   tool-old / mapped floor:          wall %.2f, CPU %.2f (earlier outputs present)\n", o / m, oc / mc
    printf "   tool-old / tool:                  wall %.2f, CPU %.2f\n", o / t, oc / tc
    printf "   tool / two-writer mapped floor:   wall %.2f, CPU %.2f\n", t / m2, tc / m2c }'
  awk -v t="${med[tool.2]}" -v n="${med[nowait.2]}" -v place="$place" 'BEGIN {
    printf "   wait for stable storage: %+.2f s, %+.1f %% of the run without it (target: %s)\n",
      t - n, 100 * (t - n) / n, place == "disk" ? "at most 5 %" : "nothing measurable" }'

  # One more run of each for memory; the tool's also shows its phases.
  local tool_mem plain_mem mapped_mem t0 t1 tool_out tool_phases floor_out
  eval "$prepare"
  t0=$(date +%s.%N)
  tool_mem=$(memory_of "$run" "$run/stdin.txt" "$tool")
  t1=$(date +%s.%N)
  tool_out=$(task_bytes "$run")
  tool_phases=$(phases "$run" "$t0" "$t1")
  eval "$prepare"
  plain_mem=$(memory_of "$run" /dev/null "$floor" "$inputs" "$run/floor")
  eval "$prepare"
  mapped_mem=$(memory_of "$run" /dev/null "$floor" --mapped "$inputs" "$run/floor")
  floor_out=$(task_bytes "$run/floor")
  rm -rf "$run"
  echo "-- $place, one more run of each"
  echo "   per-task output: tool $tool_out; floor $floor_out"
  [[ $tool_out == "$floor_out" ]] || echo "!! the floor did not write what the tool wrote"
  printf '   %-7s %14s %14s\n' "" "peak RSS" "peak private"
  local name mem rss anon
  for name in tool plain mapped; do
    mem=${name}_mem
    read -r rss anon <<<"${!mem}"
    awk -v n="$name" -v r="$rss" -v a="$anon" 'BEGIN { printf "   %-7s %10.1f MiB %10.1f MiB\n", n, r / 1024, a / 1024 }'
  done
  awk -v s="$store_bytes" 'BEGIN { printf "   store %.1f MiB; target for the tool'"'"'s peak private memory: at most 64 MiB\n", s / 1048576 }'
  echo "   the tool's phases:"
  echo "$tool_phases"
  if [[ $keep != 1 ]]; then
    rm -rf "$inputs"
  fi
}

for place in "${places[@]}"; do
  bench_place "$place"
done
