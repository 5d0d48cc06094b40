#!/usr/bin/env bash
# Full-size speed and memory of the tool against its one-writer I/O floor,
# judged round by round.
#
#   bench/run_bench.sh [--check] [tmpfs] [disk]      (default: both, tmpfs first)
#
# Builds a release build in build/bench and, per place, generates one
# full-size input set (kept for the next invocation with ZELBRIX_BENCH_KEEP=1).
# The machine this runs on is noisy: the floor itself moves by a factor of
# three or more from one minute to the next. So every round runs the tool and
# the floor back to back, each in a fresh directory, and the tool is judged
# by the ratio of the two within the round; printed per round, then the
# median and the spread (lowest and highest) of those ratios. A round runs:
#   tool     zelbrix, in a directory that links to the inputs
#   mapped   bench/iofloor --mapped: maps the inputs and writes the tool's
#            file sizes with one writer (the floor on tmpfs)
#   synced   bench/iofloor --mapped --sync: the same, then waits for its files
#            on stable storage, as the tool does (the floor on disk)
#   nowait   the tool without the wait for stable storage (nowait_program):
#            what that wait costs
#   plain    bench/iofloor: reads the inputs into fresh memory instead
#   gathered bench/iofloor --mapped --gather: the tile pieces straight from
#            the inputs' pages into the files (one copy, in small pieces)
#   staged   bench/iofloor --mapped --staged: the tile pieces copied into a
#            buffer first, then written (two copies, in one thread)
# tool and mapped (and base) take turns in the first place, round by round.
# One round first warms up and is not counted. Every program runs under
# bench/rankstat: wall and CPU
# time (user + system), peak resident and peak private memory (RssAnon).
# With --check the script exits with status 1 when a target line is missed.
#
# Environment:
#   ZELBRIX_BENCH_ROUNDS  counted rounds (default 5)
#   ZELBRIX_BENCH_TMPFS   work directory on tmpfs (default /dev/shm/zelbrix-bench)
#   ZELBRIX_BENCH_DISK    work directory on disk (default build/bench-work)
#   ZELBRIX_BENCH_SEED    generator seed (default 1)
#   ZELBRIX_BENCH_KEEP    1 = keep the input sets afterwards
#   ZELBRIX_BENCH_TOOL    another zelbrix to hold to the floors (default: the
#                         one built here), e.g. to try a change side by side
#   ZELBRIX_BENCH_BASE    a zelbrix to hold the tool to within each round: run
#                         as "base" right beside the tool (their order swapped
#                         every other round), judged by tool / base
# Each place needs about 5 GB: 2.2 GB of inputs and one run's 2.5 GB.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/bench"
rounds=${ZELBRIX_BENCH_ROUNDS:-5}
seed=${ZELBRIX_BENCH_SEED:-1}
keep=${ZELBRIX_BENCH_KEEP:-0}
check=0
missed=0
places=()

# shellcheck source=../scripts/quiet.sh
source "$repo/scripts/quiet.sh"
# shellcheck source=./bench_lib.sh
source "$repo/bench/bench_lib.sh"

parse_args() {
  local a
  for a in "$@"; do
    case $a in
      --check) check=1 ;;
      tmpfs | disk) places+=("$a") ;;
      *) echo "usage: bench/run_bench.sh [--check] [tmpfs] [disk]" >&2; exit 2 ;;
    esac
  done
  ((${#places[@]})) || places=(tmpfs disk)
  if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
    echo "ZELBRIX_BENCH_ROUNDS must be a positive integer, not '$rounds'" >&2
    exit 2
  fi
}

# The tool without the wait for stable storage: a benchmark program of its
# own, built from the same sources (never installed; zelbrix always waits).
nowait_program() {
  quiet cmake --build "$build" -j"$(nproc)" --target zelbrix_nowait
  echo "$build/bench/zelbrix_nowait"
}

build_programs() {
  quiet "$repo/scripts/deps.sh"
  echo "== build (Release) in $build"
  quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF
  quiet cmake --build "$build" -j"$(nproc)" --target zelbrix zelbrix_gen iofloor rankstat run_layout
  tool=${ZELBRIX_BENCH_TOOL:-$build/zelbrix}
  base=${ZELBRIX_BENCH_BASE:-}
  nowait=$(nowait_program)
  floor="$build/bench/iofloor"
  rankstat="$build/bench/rankstat"
  layout_load "$build/bench/run_layout"
}

work_dir() {
  case $1 in
    tmpfs) echo "${ZELBRIX_BENCH_TMPFS:-/dev/shm/zelbrix-bench}" ;;
    disk) echo "${ZELBRIX_BENCH_DISK:-$repo/build/bench-work}" ;;
  esac
}

# A full-size input set in $1, generated once per seed.
ensure_inputs() {
  local inputs=$1 stamp="$1/.complete-seed-$seed" avail_kb
  [[ -f $stamp ]] && return
  avail_kb=$(free_kb "$(dirname "$inputs")")
  if ((avail_kb < 5 * 1024 * 1024)); then
    echo "!! about 5 GB are needed in $(dirname "$inputs")" >&2
    exit 1
  fi
  rm -rf "$inputs"
  echo "   generating a full-size input set (seed $seed)"
  quiet "$build/zelbrix-gen" "$inputs" --seed "$seed" --mode plain
  sync
  touch "$stamp"
}

# One program of a round, in a fresh run directory, under rankstat; appends
# "round name wall cpu rss_kb anon_kb" to $results.
run_one() {
  local round=$1 name=$2 stats="$logs/$2"
  fresh_run "$run" "$inputs"
  rm -rf "$stats"
  mkdir -p "$stats"
  case $name in
    tool) (cd "$run" && "$rankstat" "$stats" "$tool" <stdin.txt >/dev/null) ;;
    nowait) (cd "$run" && "$rankstat" "$stats" "$nowait" <stdin.txt >/dev/null) ;;
    base) (cd "$run" && "$rankstat" "$stats" "$base" <stdin.txt >/dev/null) ;;
    mapped) "$rankstat" "$stats" "$floor" --mapped "$inputs" "$run/floor" >/dev/null ;;
    synced) "$rankstat" "$stats" "$floor" --mapped --sync "$inputs" "$run/floor" >/dev/null ;;
    plain) "$rankstat" "$stats" "$floor" "$inputs" "$run/floor" >/dev/null ;;
    gathered) "$rankstat" "$stats" "$floor" --mapped --gather "$inputs" "$run/floor" >/dev/null ;;
    staged) "$rankstat" "$stats" "$floor" --mapped --staged "$inputs" "$run/floor" >/dev/null ;;
  esac
  stat_fields "$stats/rank.0" | awk -v r="$round" -v n="$name" '{ print r, n, $0 }' >>"$results"
}

# tool and mapped back to back (with base beside the tool, when given),
# their order turned by one place every round, so that each takes every
# place equally often: the first program of a round follows the previous
# round's last, the others follow each other, and on this machine a place
# alone can move a program's time by half.
run_round() {
  local r=$1 order=(tool mapped) name i
  [[ -z $base ]] || order=(base tool mapped)
  local n=${#order[@]} turned=()
  for ((i = 0; i < n; i++)); do turned+=("${order[(i + r) % n]}"); done
  for name in "${turned[@]}" nowait synced plain gathered staged; do run_one "$r" "$name"; done
  [[ $r == 0 ]] || round_line "$r"
}

round_line() {
  awk -v r="$1" '$1 == r { w[$2] = $3; c[$2] = $4 } END {
    printf "   round %d: tool %5.2f s (CPU %5.2f), mapped %5.2f s (CPU %5.2f): wall %.2f, CPU %.2f;" \
      " synced %5.2f s: %.2f; nowait %5.2f s; plain %5.2f s; gathered %5.2f s (CPU %5.2f);" \
      " staged %5.2f s (CPU %5.2f)\n", r, w["tool"], c["tool"], w["mapped"], c["mapped"],
      w["tool"] / w["mapped"], c["tool"] / c["mapped"], w["synced"], w["tool"] / w["synced"],
      w["nowait"], w["plain"], w["gathered"], c["gathered"], w["staged"], c["staged"]
    if (w["base"] > 0) printf "            base %5.2f s (CPU %5.2f): tool / base wall %.2f, CPU %.2f\n",
      w["base"], c["base"], w["tool"] / w["base"], c["tool"] / c["base"] }' "$results"
}

# One ratio per counted round: column $3 of program $1 over that of $2.
ratios() {
  awk -v a="$1" -v b="$2" -v c="$3" '$1 > 0 && $2 == a { x[$1] = $c } $1 > 0 && $2 == b { y[$1] = $c }
    END { for (r in x) if (y[r] > 0) print x[r] / y[r] }' "$results"
}

# "what: median [lowest .. highest] (target)" of a ratio's rounds, and
# whether it holds; $5 the target's bound, empty for none.
ratio_line() {
  local what=$1 a=$2 b=$3 col=$4 bound=${5:-}
  ratios "$a" "$b" "$col" | median_spread | awk -v w="$what" -v t="$bound" '{
    printf "   %-34s %.2f [%.2f .. %.2f]", w, $1, $2, $3
    if (t == "") { printf "\n"; exit }
    printf " (target: at most %.2f) %s\n", t, $1 <= t ? "met" : "MISSED"
    if ($1 > t) exit 1 }' || missed=1
}

memory_lines() {
  local name
  printf '   %-8s %14s %14s\n' "" "peak RSS" "peak private"
  for name in tool mapped plain; do
    awk -v n="$name" '$1 > 0 && $2 == n { if ($5 > r) r = $5; if ($6 > a) a = $6 }
      END { printf "   %-8s %10.1f MiB %10.1f MiB\n", n, r / 1024, a / 1024 }' "$results"
  done
  awk -v s="$(layout_value store_bytes)" '$1 > 0 && $2 == "tool" { if ($6 > a) a = $6 } END {
    printf "   store %.1f MiB; the tool'"'"'s peak private memory %.1f MiB (target: at most 64 MiB) %s\n",
      s / 1048576, a / 1024, a <= 65536 ? "met" : "MISSED"; if (a > 65536) exit 1 }' "$results" || missed=1
}

# The tool's files against the layout's, and where its time went, from one
# more run of the tool.
output_line() {
  fresh_run "$run" "$inputs"
  local t0 t1 have want
  t0=$(date +%s.%N)
  (cd "$run" && "$tool" <stdin.txt >/dev/null)
  t1=$(date +%s.%N)
  phases "$run" "$t0" "$t1"
  have=$(task_file_bytes "$run")
  want="$(layout_value tasks) tasks, $(layout_value task_bytes) bytes"
  echo "   per-task output: $have (the layout: $want)"
  [[ $have == "$want" ]] || { echo "!! the tool did not write what the layout says"; missed=1; }
}

bench_place() {
  local place=$1 work
  work=$(work_dir "$place")
  inputs="$work/inputs" run="$work/run" logs="$work/logs" results="$work/logs/rounds.txt"
  mkdir -p "$logs"
  echo "== $place: $work ($(($(free_kb "$work") / 1024 / 1024)) GiB free)"
  ensure_inputs "$inputs"
  : >"$results"
  echo "   warm-up round"
  run_round 0
  local r
  for ((r = 1; r <= rounds; r++)); do run_round "$r"; done
  echo "-- $place, ratios of the $rounds rounds: median [lowest .. highest]"
  # On tmpfs nothing waits for a device: the tool is held to the mapped
  # one-writer floor in wall and CPU time. On disk it is held to the floor
  # that waits as it does, in wall time only: there the tool starts the
  # writeback of its files itself and that work counts as its own, where the
  # floors leave it to the kernel's threads.
  if [[ $place == tmpfs ]]; then
    ratio_line "tool / mapped floor, wall" tool mapped 3 1.10
    ratio_line "tool / mapped floor, CPU" tool mapped 4 1.25
    ratio_line "tool / synced floor, wall" tool synced 3
  else
    ratio_line "tool / mapped floor, wall" tool mapped 3
    ratio_line "tool / synced floor, wall" tool synced 3 1.00
  fi
  ratio_line "tool / plain floor, wall" tool plain 3 0.60
  # What cutting tiles costs the floor: the same bytes in tile pieces, moved
  # once by the kernel, or twice (into a buffer, then to the file).
  ratio_line "gathered / mapped floor, wall" gathered mapped 3
  ratio_line "gathered / mapped floor, CPU" gathered mapped 4
  ratio_line "gathered / staged floor, wall" gathered staged 3
  if [[ $place == tmpfs ]]; then
    ratio_line "tool / staged floor, wall" tool staged 3 1.00
  else
    ratio_line "tool / staged floor, wall" tool staged 3
    ratio_line "nowait / staged floor, wall" nowait staged 3 1.00
  fi
  ratio_line "tool / staged floor, CPU" tool staged 4
  ratio_line "tool / nowait, wall (the wait)" tool nowait 3
  if [[ -n $base ]]; then
    if [[ $place == tmpfs ]]; then
      ratio_line "tool / base, wall" tool base 3 0.85
    else
      ratio_line "tool / base, wall" tool base 3 1.00
    fi
    ratio_line "tool / base, CPU" tool base 4
  fi
  memory_lines
  output_line
  rm -rf "$run"
  [[ $keep == 1 ]] || rm -rf "$inputs"
}

main() {
  parse_args "$@"
  build_programs
  local place
  for place in "${places[@]}"; do bench_place "$place"; done
  if ((missed)); then
    echo "!! a target was missed"
    ((check)) && exit 1
  fi
  return 0
}

main "$@"
