#!/usr/bin/env bash
# A grid whose inputs do not fit the machine's memory, on the disk: by
# default 1,201 x 1,201 points a face, 6 faces, 100 layers, tiles of 41 x 41,
# 30 x 30 tiles a face (5,400 tasks, 32,400 files; 31.7 GB of inputs and
# 36.0 GB of outputs on a machine of 24 GiB).
#
#   bench/big_grid.sh [--check] [--grid im,jm,nm,lm,ilm,jlm,ixm,jym]
#
# Builds a release build for the grid in build/big-<grid>, checks that the
# work directory's file system has room for the inputs and one run's outputs
# (and stops, saying so, when it has not), then, in a work directory of its
# own:
#   1. generates one input set (records cut at the largest piece a length
#      word can hold);
#   2. runs zelbrix, then zelbrix-verify on its run directory, then deletes
#      the outputs;
#   3. the same with zelbrix_mpi on ZELBRIX_BIG_RANKS processes;
#   4. runs the mapped I/O floor on the same inputs (iofloor --mapped --sync:
#      like the tool, it is done when its outputs are on stable storage).
# Before every run the inputs' pages are dropped from the page cache (their
# own pages only, nothing else of the machine's), so that each program reads
# them from the disk. Every program runs under bench/rankstat. Printed per
# program (per process for the MPI job): wall and CPU time, peak resident and
# peak private memory (RssAnon), major faults, bytes read from and written to
# the disk; then the three targets: peak private memory per process at most
# 96 MiB, bytes read against the inputs' bytes at most 1.05 (each program
# reads the inputs once), and wall time against the floor's at most 1.3.
# With --check the script exits with status 1 when one is missed. Everything
# generated is deleted at the end, also on failure or interruption.
#
# Environment:
#   ZELBRIX_BIG_GRID   the grid, as --grid gives it; a small grid tries the
#                      script out cheaply (e.g. 81,81,6,10,41,41,2,2)
#   ZELBRIX_BIG_DIR    where the work directory goes (default build/)
#   ZELBRIX_BIG_RANKS  processes of the MPI run (default 2)
#   ZELBRIX_BIG_SEED   generator seed (default 1)
# This is a benchmark: at the default grid it takes about an hour and is no
# part of the tests.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
grid=${ZELBRIX_BIG_GRID:-1201,1201,6,100,41,41,30,30}
base=${ZELBRIX_BIG_DIR:-$repo/build}
ranks=${ZELBRIX_BIG_RANKS:-2}
seed=${ZELBRIX_BIG_SEED:-1}
check=0
missed=0

# shellcheck source=../scripts/quiet.sh
source "$repo/scripts/quiet.sh"
# shellcheck source=./bench_lib.sh
source "$repo/bench/bench_lib.sh"

parse_args() {
  while (($#)); do
    case $1 in
      --check) check=1 ;;
      --grid) grid=${2:-}; shift ;;
      *) echo "usage: bench/big_grid.sh [--check] [--grid im,jm,nm,lm,ilm,jlm,ixm,jym]" >&2; exit 2 ;;
    esac
    shift
  done
  if ! [[ $grid =~ ^[1-9][0-9]*(,[1-9][0-9]*){7}$ ]]; then
    echo "the grid must be eight positive integers im,jm,nm,lm,ilm,jlm,ixm,jym, not '$grid'" >&2
    exit 2
  fi
  if ! [[ $ranks =~ ^[1-9][0-9]*$ && $seed =~ ^[0-9]+$ ]]; then
    echo "ZELBRIX_BIG_RANKS must be a positive integer and ZELBRIX_BIG_SEED a number" >&2
    exit 2
  fi
}

gb() { awk -v b="$1" 'BEGIN { printf "%.1f GB", b / 1e9 }'; }

build_programs() {
  build="$repo/build/big-${grid//,/-}"
  echo "== build (Release) in $build"
  quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF \
    "-DZELBRIX_GRID=${grid//,/;}"
  quiet cmake --build "$build" -j2 --target zelbrix zelbrix_gen zelbrix_mpi zelbrix-verify iofloor \
    rankstat run_layout
  rankstat="$build/bench/rankstat"
  layout_load "$build/bench/run_layout" "$grid"
  launcher=(mpirun)
  if mpirun --version 2>/dev/null | grep -q "Open MPI"; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    launcher+=(-q --oversubscribe)
  fi
}

# Stops when the inputs and one run's outputs (and 2 GiB to spare) do not fit.
check_space() {
  local inputs outputs need_kb avail_kb
  inputs=$(layout_value input_bytes)
  outputs=$(layout_value task_bytes)
  need_kb=$(awk -v a="$inputs" -v b="$outputs" 'BEGIN { printf "%.0f", (a + b) / 1024 + 2 * 1048576 }')
  mkdir -p "$base"
  avail_kb=$(free_kb "$base")
  echo "== grid $grid: inputs $(gb "$inputs"), one run's outputs $(gb "$outputs")"
  echo "   $base: $(gb $((avail_kb * 1024))) free, $(gb $((need_kb * 1024))) needed"
  if ((avail_kb < need_kb)); then
    echo "!! not enough free space in $base: $(gb $((need_kb * 1024))) needed, $(gb $((avail_kb * 1024))) free" \
      "(ZELBRIX_BIG_DIR chooses another place)" >&2
    exit 1
  fi
}

make_work() {
  work=$(mktemp -d "$base/zelbrix-big.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT TERM
  inputs="$work/inputs" run="$work/run" logs="$work/logs"
  mkdir -p "$logs"
}

# Drops the inputs' pages from the page cache, after writing back whatever
# is dirty, so that the next program reads them from the disk.
cold_inputs() {
  sync
  local f
  for f in $(layout_value inputs); do dd if="$inputs/$f" iflag=nocache count=0 status=none; done
}

# Runs $2... in a fresh run directory with cold inputs, console output kept
# in $logs/$1.*, rankstat's lines in $logs/$1.stats; fails with the program.
measure() {
  local label=$1
  shift
  mkdir -p "$logs/$label.stats"
  cold_inputs
  fresh_run "$run" "$inputs"
  if ! (cd "$run" && "$@" <stdin.txt >"$logs/$label.out" 2>"$logs/$label.err"); then
    echo "!! $label failed:" >&2
    tail -n 20 "$logs/$label.err" "$logs/$label.out" >&2
    exit 1
  fi
}

# zelbrix-verify on the run directory; its lines are printed.
verify() {
  echo "   zelbrix-verify after $1:"
  if ! "$build/zelbrix-verify" --grid "$grid" "$run" 2>"$logs/verify.err" | sed 's/^/     /'; then
    echo "!! the outputs of $1 did not verify" >&2
    tail -n 5 "$logs/verify.err" >&2
    exit 1
  fi
}

generate() {
  echo "== generating the inputs (seed $seed)"
  mkdir -p "$logs/gen.stats"
  "$rankstat" "$logs/gen.stats" "$build/zelbrix-gen" "$inputs" --grid "$grid" --seed "$seed" \
    --mode plain >"$logs/gen.out"
  local t0 t1 largest
  t0=$(date +%s.%N)
  sync
  t1=$(date +%s.%N)
  input_bytes=$(du -sb "$inputs" | cut -f1)
  stat_fields "$logs/gen.stats/rank.0" | awk -v b="$input_bytes" -v s="$t0" -v e="$t1" '{
    printf "   %.1f GB written in %.1f s (CPU %.1f s), then %.1f s to stable storage: %.0f MB/s\n",
      b / 1e9, $1, $2, e - s, b / 1e6 / ($1 + e - s) }'
  largest=$(find "$inputs" -name '*.dat' -printf '%s %f\n' | sort -n | tail -n 1)
  echo "   largest input: ${largest#* } ($(gb "${largest%% *}"))"
  echo "   swap: $(awk '/^SwapTotal:/ { print $2 / 1024 " MiB configured" }' /proc/meminfo)"
}

run_tool() {
  echo "== zelbrix"
  local t0 t1
  t0=$(date +%s.%N)
  measure tool "$rankstat" "$logs/tool.stats" "$build/zelbrix"
  t1=$(date +%s.%N)
  tool_phases=$(phases "$run" "$t0" "$t1")
  verify zelbrix
  rm -rf "$run"
}

run_mpi() {
  echo "== zelbrix_mpi, $ranks processes"
  local t0 t1
  t0=$(date +%s.%N)
  measure mpi "${launcher[@]}" -n "$ranks" "$rankstat" "$logs/mpi.stats" "$build/zelbrix_mpi"
  t1=$(date +%s.%N)
  mpi_wall=$(awk -v s="$t0" -v e="$t1" 'BEGIN { printf "%.1f", e - s }')
  verify zelbrix_mpi
  rm -rf "$run"
}

run_floor() {
  echo "== iofloor --mapped --sync"
  measure floor "$rankstat" "$logs/floor.stats" "$build/bench/iofloor" --mapped --sync \
    --grid "$grid" "$inputs" "$run/floor"
  sed 's/^/   /' "$logs/floor.out"
  rm -rf "$run"
  floor_wall=$(stat_fields "$logs/floor.stats/rank.0" | awk '{ print $1 }')
}

# One line per process of rankstat's files in $2, labelled $1 (with the
# process's rank when $4 is given), with its wall time against $3 when that
# is not empty.
report() {
  local f
  for f in "$2"/rank.*; do
    stat_fields "$f" | awk -v name="$1${4:+ rank ${f##*.}}" -v floor="$3" '{
      ratio = floor > 0 ? sprintf("%.2f", $1 / floor) : "-"
      printf "   %-26s %7.1f %7.1f %8.1f %8.1f %7d %8.2f %8.2f %6s\n", name, $1, $2, $3 / 1024,
        $4 / 1024, $5, $6 / 1e9, $7 / 1e9, ratio }'
  done
}

# A target line: what, the value, the bound; missed is noted.
target() {
  awk -v w="$1" -v v="$2" -v t="$3" 'BEGIN {
    printf "   %-46s %8.2f (target: at most %.2f) %s\n", w, v, t, v <= t ? "met" : "MISSED"
    exit v <= t ? 0 : 1 }' || missed=1
}

# Largest peak private memory (MiB), bytes read over the inputs' bytes, of
# rankstat's files in $1 (a job's processes read together).
peak_private() { stat_fields "$1"/rank.* | awk '{ if ($4 > a) a = $4 } END { print a / 1024 }'; }
read_share() { stat_fields "$1"/rank.* | awk -v b="$input_bytes" '{ s += $6 } END { print s / b }'; }

summary() {
  echo "-- grid $grid, on $(df -P "$base" | awk 'NR == 2 { print $1 }'), inputs read from the disk by each program"
  printf '   %-26s %7s %7s %8s %8s %7s %8s %8s %6s\n' "program" "wall s" "CPU s" "RSS MiB" "anon MiB" \
    "majflt" "read GB" "write GB" "/floor"
  report zelbrix "$logs/tool.stats" "$floor_wall"
  report zelbrix_mpi "$logs/mpi.stats" "$floor_wall" per-rank
  report "iofloor --mapped --sync" "$logs/floor.stats" "$floor_wall"
  report zelbrix_gen "$logs/gen.stats" ""
  echo "$tool_phases"
  target "zelbrix: peak private memory (MiB)" "$(peak_private "$logs/tool.stats")" 96
  target "zelbrix_mpi: peak private memory a process (MiB)" "$(peak_private "$logs/mpi.stats")" 96
  target "zelbrix: bytes read / input bytes" "$(read_share "$logs/tool.stats")" 1.05
  target "zelbrix_mpi: bytes read / input bytes" "$(read_share "$logs/mpi.stats")" 1.05
  target "zelbrix: wall / synced floor" \
    "$(stat_fields "$logs/tool.stats/rank.0" | awk -v f="$floor_wall" '{ print $1 / f }')" 1.3
  target "zelbrix_mpi job: wall / synced floor" \
    "$(awk -v w="$mpi_wall" -v f="$floor_wall" 'BEGIN { print w / f }')" 1.3
}

main() {
  parse_args "$@"
  build_programs
  check_space
  make_work
  generate
  run_tool
  run_mpi
  run_floor
  summary
  if ((missed)); then
    echo "!! a target was missed"
    ((check)) && exit 1
  fi
  return 0
}

main "$@"
