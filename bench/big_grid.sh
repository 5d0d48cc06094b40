#!/usr/bin/env bash
# A grid whose inputs and outputs together are about twice the machine's
# memory, on the disk: 1,001 x 1,001 points a face, 6 faces, 100 layers,
# tiles of 41 x 41, 25 x 25 tiles a face (3,750 tasks, 22,500 files).
#
#   bench/big_grid.sh
#
# Builds a release build for the grid in build/big-<grid>, then, in a work
# directory of its own:
#   1. generates one input set (records cut at the largest piece a length
#      word can hold: at this grid 22.1 GB, records up to 9.9 GB);
#   2. runs zelbrix, then zelbrix-verify on its run directory, then deletes
#      the outputs;
#   3. the same with zelbrix_mpi on ZELBRIX_BIG_RANKS processes;
#   4. runs the mapped I/O floor on the same inputs (iofloor --mapped --sync:
#      like the tool, it is done when its outputs are on stable storage).
# Before every run the inputs' pages are dropped from the page cache (their
# own pages only, nothing else of the machine's), so that each program reads
# them from the disk. Every program runs under bench/rankstat; printed per
# program (per process for the MPI job): wall time, peak resident memory,
# peak private memory (RssAnon), major faults, bytes read from and written
# to the disk, and its wall time against the floor's. The tool's phases come
# from the birth times of what it wrote. Everything generated is deleted at
# the end, also on failure or interruption.
#
# Environment:
#   ZELBRIX_BIG_GRID   im,jm,nm,lm,ilm,jlm,ixm,jym (default 1001,1001,6,100,41,41,25,25);
#                      a smaller grid tries the script out cheaply
#   ZELBRIX_BIG_DIR    where the work directory goes (default build/); it
#                      must hold the inputs and one run's outputs (about 50 GB
#                      at the default grid), and is checked for that first
#   ZELBRIX_BIG_RANKS  processes of the MPI run (default 2)
#   ZELBRIX_BIG_SEED   generator seed (default 1)
# This is a benchmark: it takes tens of minutes and is no part of the tests.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
grid=${ZELBRIX_BIG_GRID:-1001,1001,6,100,41,41,25,25}
base=${ZELBRIX_BIG_DIR:-$repo/build}
ranks=${ZELBRIX_BIG_RANKS:-2}
seed=${ZELBRIX_BIG_SEED:-1}

if ! [[ $grid =~ ^[1-9][0-9]*(,[1-9][0-9]*){7}$ ]]; then
  echo "ZELBRIX_BIG_GRID must be eight positive integers im,jm,nm,lm,ilm,jlm,ixm,jym, not '$grid'" >&2
  exit 2
fi
if ! [[ $ranks =~ ^[1-9][0-9]*$ && $seed =~ ^[0-9]+$ ]]; then
  echo "ZELBRIX_BIG_RANKS must be a positive integer and ZELBRIX_BIG_SEED a number" >&2
  exit 2
fi
IFS=, read -r im jm nm lm ilm jlm ixm jym <<<"$grid"

# The bytes the inputs and one run's per-task files take. Inputs: 60
# single-level arrays (two of them read twice), 7 of lm levels and 152
# single-level slices in the 4- and 16-level arrays, (im+2)(jm+2)nm words
# each. Per task: 200 + 7 lm tile levels of (ilm+2)(jlm+2) words.
read -r input_bytes output_bytes < <(awk -v im="$im" -v jm="$jm" -v nm="$nm" -v lm="$lm" \
  -v ilm="$ilm" -v jlm="$jlm" -v ixm="$ixm" -v jym="$jym" 'BEGIN {
  h = (im + 2) * (jm + 2) * nm * 4
  printf "%.0f %.0f\n", h * (214 + 7 * lm), nm * ixm * jym * (ilm + 2) * (jlm + 2) * 4 * (200 + 7 * lm) }')
need_kb=$(awk -v a="$input_bytes" -v b="$output_bytes" 'BEGIN { printf "%.0f", (a + b) / 1024 + 2 * 1048576 }')
mkdir -p "$base"
avail_kb=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
gb() { awk -v b="$1" 'BEGIN { printf "%.1f GB", b / 1e9 }'; }
echo "== grid $grid: inputs $(gb "$input_bytes"), one run's outputs $(gb "$output_bytes")"
echo "   $base: $(gb $((avail_kb * 1024))) free, $(gb $((need_kb * 1024))) needed"
if ((avail_kb < need_kb)); then
  echo "!! not enough free space in $base: $(gb $((need_kb * 1024))) needed, $(gb $((avail_kb * 1024))) free" \
    "(ZELBRIX_BIG_DIR chooses another place)" >&2
  exit 1
fi

work=$(mktemp -d "$base/zelbrix-big.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
inputs="$work/inputs" run="$work/run" logs="$work/logs"
mkdir -p "$logs"

# shellcheck source=../scripts/quiet.sh
source "$repo/scripts/quiet.sh"
build="$repo/build/big-${grid//,/-}"
echo "== build (Release) in $build"
quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF \
  "-DZELBRIX_GRID=${grid//,/;}"
quiet cmake --build "$build" -j2 --target zelbrix zelbrix_gen zelbrix_mpi zelbrix-verify iofloor rankstat
rankstat="$build/bench/rankstat"

launcher=(mpirun)
if mpirun --version 2>/dev/null | grep -q "Open MPI"; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  launcher+=(-q --oversubscribe)
fi

# Drops the inputs' pages from the page cache, after writing back whatever
# is dirty, so that the next program reads them from the disk.
cold_inputs() {
  sync
  local f
  for f in "$inputs"/*.dat; do dd if="$f" iflag=nocache count=0 status=none; done
}

# A fresh run directory that links to the inputs.
fresh_run() {
  rm -rf "$run"
  mkdir "$run"
  ln -s "$inputs"/* "$run"/
}

# One line per process from rankstat's files in $2, labelled $1 (with the
# process's rank when $4 is 1), with its wall time against $3 when given.
report() {
  local label=$1 stats=$2 floor=${3:-} per_rank=${4:-0}
  awk -v label="$label" -v floor="$floor" -v per_rank="$per_rank" '{
    for (k = 1; k < NF; k += 2) v[$k] = $(k + 1)
    name = per_rank ? label " rank " v["rank"] : label
    ratio = floor > 0 ? sprintf("%.2f", v["wall"] / floor) : "-"
    printf "   %-26s %7.1f %7.1f %8.1f %8.1f %7d %8.2f %8.2f %6s\n", name, v["wall"], v["cpu"], v["maxrss_kb"] / 1024,
      v["anon_kb"] / 1024, v["majflt"], v["read_bytes"] / 1e9, v["write_bytes"] / 1e9, ratio
  }' "$stats"/rank.*
}
header() {
  printf '   %-26s %7s %7s %8s %8s %7s %8s %8s %6s\n' "program" "wall s" "CPU s" "RSS MiB" "anon MiB" \
    "majflt" "read GB" "write GB" "/floor"
}

# Runs $2... under rankstat in the run directory, with its console output
# kept in $logs/$1.*; stats in $logs/$1.stats. Fails with the program.
measure() {
  local label=$1
  shift
  local stats="$logs/$label.stats"
  mkdir -p "$stats"
  if ! (cd "$run" && "$@" <stdin.txt >"$logs/$label.out" 2>"$logs/$label.err"); then
    echo "!! $label failed:" >&2
    tail -n 20 "$logs/$label.err" "$logs/$label.out" >&2
    exit 1
  fi
}

# zelbrix-verify on the run directory; its lines are printed.
verify() {
  local label=$1
  echo "   zelbrix-verify after $label:"
  if ! "$build/zelbrix-verify" --grid "$grid" "$run" 2>"$logs/verify.err" | sed 's/^/     /'; then
    echo "!! the outputs of $label did not verify" >&2
    tail -n 5 "$logs/verify.err" >&2
    exit 1
  fi
}

# Where the tool's time went, from the birth times of the sea-ice dump, the
# first task file and the last one; $1 start, $2 end (epoch seconds).
phases() {
  local last times
  last=$(printf 'fcstdata.%04d' $((nm * ixm * jym - 1)))
  times=$(stat -c '%.9W %.9Y' "$run/SICE_ZELBRIX.txt" "$run/vrbls01.0000" "$run/$last" 2>/dev/null |
    tr '\n' ' ') || true
  awk -v s="$1" -v e="$2" -v t="$times" 'BEGIN {
    split(t, v, " ")
    if (v[1] == 0 || v[3] == 0) { print "   the file system keeps no birth times: no phases"; exit }
    printf "   phases: reading %.1f s, sea-ice dump %.1f s, task loop %.1f s, server file and wait %.1f s\n",
      (v[1] - s) + (v[3] - v[2]), v[2] - v[1], v[6] - v[3], e - v[6] }'
}

echo "== generating the inputs (seed $seed)"
mkdir -p "$logs/gen.stats"
"$rankstat" "$logs/gen.stats" "$build/zelbrix_gen" "$inputs" --seed "$seed" --mode plain >"$logs/gen.out"
t0=$(date +%s.%N)
sync
t1=$(date +%s.%N)
gen_bytes=$(du -sb "$inputs" | cut -f1)
awk -v b="$gen_bytes" -v s="$t0" -v e="$t1" '{
  for (k = 1; k < NF; k += 2) v[$k] = $(k + 1)
  printf "   %s written in %.1f s (CPU %.1f s), then %.1f s to stable storage: %.0f MB/s\n",
    sprintf("%.1f GB", b / 1e9), v["wall"], v["cpu"], e - s, b / 1e6 / (v["wall"] + e - s) }' \
  "$logs/gen.stats"/rank.0
largest=$(find "$inputs" -name '*.dat' -printf '%s %f\n' | sort -n | tail -n 1)
echo "   largest input: ${largest#* } ($(gb "${largest%% *}"))"
echo "   swap: $(awk '/^SwapTotal:/ { print $2 / 1024 " MiB configured" }' /proc/meminfo)"

echo "== zelbrix"
cold_inputs
fresh_run
t0=$(date +%s.%N)
measure tool "$rankstat" "$logs/tool.stats" "$build/zelbrix"
t1=$(date +%s.%N)
tool_phases=$(phases "$t0" "$t1")
verify zelbrix
rm -rf "$run"

echo "== zelbrix_mpi, $ranks processes"
cold_inputs
fresh_run
t0=$(date +%s.%N)
measure mpi "${launcher[@]}" -n "$ranks" "$rankstat" "$logs/mpi.stats" "$build/zelbrix_mpi"
t1=$(date +%s.%N)
mpi_wall=$(awk -v s="$t0" -v e="$t1" 'BEGIN { printf "%.1f", e - s }')
verify zelbrix_mpi
rm -rf "$run"

echo "== iofloor --mapped --sync"
cold_inputs
fresh_run
measure floor "$rankstat" "$logs/floor.stats" "$build/bench/iofloor" --mapped --sync --grid "$grid" \
  "$inputs" "$run/floor"
sed 's/^/   /' "$logs/floor.out"
rm -rf "$run"
floor_wall=$(awk '{ print $4 }' "$logs/floor.stats"/rank.0)

echo "-- grid $grid, on $(df -P "$base" | awk 'NR == 2 { print $1 }'), inputs read from the disk by each program"
header
report zelbrix "$logs/tool.stats" "$floor_wall"
report zelbrix_mpi "$logs/mpi.stats" "$floor_wall" 1
report "iofloor --mapped --sync" "$logs/floor.stats" "$floor_wall"
report zelbrix_gen "$logs/gen.stats"
awk -v w="$mpi_wall" -v f="$floor_wall" 'BEGIN {
  printf "   zelbrix_mpi job: %.1f s wall, %.2f of the floor\n", w, w / f }'
echo "$tool_phases"
