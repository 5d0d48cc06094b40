#!/usr/bin/env bash
# Scaling of the MPI tool at the production grid.
#
#   bench/run_mpi_scaling.sh
#
# Builds a release build in build/bench, generates one full-size input set
# (shared with bench/run_bench.sh), then runs the single-process tool and
# zelbrix_mpi with each process count of ZELBRIX_SCALING_RANKS, alternately,
# ZELBRIX_BENCH_RUNS times each, every run in a fresh directory that links
# to the inputs. Each MPI process runs under bench/rankstat, which records
# its wall time, peak resident memory and the bytes it read. The first run
# of each program has its outputs checked against the single tool's (one
# digest over every file and the console report). Prints every run, then
# per program the median job wall time and the time it would take alone on
# the machine (from the processes' CPU times), the speed-up over one process,
# and per process the median wall and CPU time, peak memory and bytes read.
#
# Environment:
#   ZELBRIX_BENCH_DIR      work directory (default build/bench-work); about
#                          5 GB are needed; a tmpfs such as /dev/shm/zb takes
#                          the disk out of the figures
#   ZELBRIX_BENCH_RUNS     runs of each program (default 3)
#   ZELBRIX_SCALING_RANKS  process counts (default "1 2 4")
#   ZELBRIX_BENCH_SEED     generator seed (default 1)
#   ZELBRIX_BENCH_KEEP     1 = keep the input set for another invocation
#   ZELBRIX_MPIRUN_ARGS    further launcher arguments, split at blanks, e.g.
#                          "--mca pml ob1 --mca btl self,vader" (Open MPI's
#                          shared-memory transport alone, for one machine)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/bench"
work=${ZELBRIX_BENCH_DIR:-$repo/build/bench-work}
runs=${ZELBRIX_BENCH_RUNS:-3}
rank_counts=${ZELBRIX_SCALING_RANKS:-"1 2 4"}
seed=${ZELBRIX_BENCH_SEED:-1}
keep=${ZELBRIX_BENCH_KEEP:-0}

# shellcheck source=../scripts/quiet.sh
source "$repo/scripts/quiet.sh"

echo "== build (Release) in $build"
quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF
quiet cmake --build "$build" -j"$(nproc)" --target zelbrix zelbrix_gen zelbrix_mpi rankstat
tool="$build/zelbrix"
mpi_tool="$build/zelbrix_mpi"
rankstat="$build/bench/rankstat"

# Open MPI wants these as root, and flags to start more processes than
# cores and to keep quiet; other launchers need none of it.
launcher=(mpirun)
if mpirun --version 2>/dev/null | grep -q "Open MPI"; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  launcher+=(-q --oversubscribe)
fi
read -r -a extra_args <<<"${ZELBRIX_MPIRUN_ARGS:-}"
launcher+=("${extra_args[@]}")

inputs="$work/inputs"
run_dir="$work/scaling-run"
logs="$work/scaling-logs"
cleanup() {
  rm -rf "$run_dir"
  if [[ $keep != 1 ]]; then rm -rf "$inputs"; fi
}
trap cleanup EXIT
mkdir -p "$work" "$logs"

stamp="$inputs/.complete-seed-$seed"
if [[ -f $stamp ]]; then
  echo "== reusing the input set in $inputs"
else
  rm -rf "$inputs"
  echo "== generating a full-size input set in $inputs (seed $seed)"
  "$build/zelbrix-gen" "$inputs" --seed "$seed" --mode plain
  touch "$stamp"
fi
input_bytes=$(find -L "$inputs" -maxdepth 1 -name '*.dat' -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "   nine input files: $input_bytes bytes"
echo "   $(nproc) cores; $(free -g | awk '/^Mem:/ { print $2 " GiB memory, " $7 " GiB available" }')"

fresh_run_dir() {
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
  local f
  for f in "$inputs"/*; do ln -s "$f" "$run_dir/$(basename "$f")"; done
}

# One digest over every file a run wrote (the inputs are links) and its
# console report.
digest() {
  (cd "$run_dir" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort |
    xargs md5sum && md5sum <"$1") | md5sum | cut -c1-16
}

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs one program ("single" or a process count) once; appends
# "<program> <job wall>" to $logs/walls and every process's line to
# $logs/ranks.
run_once() {
  local prog=$1 run=$2 t0 t1 stats="$logs/stats"
  fresh_run_dir
  rm -rf "$stats"
  mkdir -p "$stats"
  sync
  t0=$(date +%s.%N)
  if [[ $prog == single ]]; then
    (cd "$run_dir" && "$rankstat" "$stats" "$tool" <stdin.txt >"$logs/out" 2>"$logs/err") ||
      { cat "$logs/err" >&2; exit 1; }
  else
    (cd "$run_dir" && "${launcher[@]}" -n "$prog" "$rankstat" "$stats" "$mpi_tool" \
      <stdin.txt >"$logs/out" 2>"$logs/err") || { cat "$logs/err" >&2; exit 1; }
  fi
  t1=$(date +%s.%N)
  local wall
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  echo "$prog $wall" >>"$logs/walls"
  sed "s/^/$prog $run /" "$stats"/rank.* >>"$logs/ranks"
  printf '   %-7s run %d  job %7.2f s   per process:' "$prog" "$run" "$wall"
  awk '{ printf "  [%s: %.2f s, CPU %.2f s, %d MiB, %.0f MB read]", $2, $4, $12, $6 / 1024, $8 / 1e6 }' \
    "$stats"/rank.*
  echo
  if [[ $run == 1 ]]; then
    local d
    d=$(digest "$logs/out")
    if [[ $prog == single ]]; then
      reference=$d
      echo "            outputs digest $d"
    elif [[ $d == "$reference" ]]; then
      echo "            outputs identical to the single tool's"
    else
      echo "!! outputs of $prog processes differ from the single tool's" >&2
      exit 1
    fi
  fi
  rm -rf "$run_dir"
}

: >"$logs/walls"
: >"$logs/ranks"
echo "== $runs runs of each, alternating: single tool, then ${rank_counts// /, } processes"
for ((r = 1; r <= runs; r++)); do
  for prog in single $rank_counts; do run_once "$prog" "$r"; done
done

cores=$(nproc)
# Per run of a program, the time it would take on this machine were it alone
# on it: the processes' CPU times (user + system) spread over the cores, and
# no less than the longest of them.
awk -v c="$cores" '{ k = $1 " " $2; s[k] += $14; if ($14 > m[k]) m[k] = $14 }
  END { for (k in s) { e = s[k] / c; if (m[k] > e) e = m[k]; print k, e } }' "$logs/ranks" >"$logs/alone"

echo "== medians over $runs runs"
printf '   %-8s %8s %8s %9s %11s %9s %15s %10s\n' program "job (s)" "alone" speed-up \
  "process (s)" "CPU (s)" "peak RSS (MiB)" "read (MB)"
alone_base=$(awk '$1 == 1 { print $3 }' "$logs/alone" | median)
for prog in single $rank_counts; do
  job=$(awk -v p="$prog" '$1 == p { print $2 }' "$logs/walls" | median)
  alone=$(awk -v p="$prog" '$1 == p { print $3 }' "$logs/alone" | median)
  n=$([[ $prog == single ]] && echo 1 || echo "$prog")
  for ((k = 0; k < n; k++)); do
    col() { awk -v p="$prog" -v k="$k" -v c="$1" '$1 == p && $4 == k { print $c }' "$logs/ranks" | median; }
    label=$([[ $prog == single ]] && echo single || echo "$prog:$k")
    awk -v l="$label" -v j="$job" -v a="$alone" -v b="$alone_base" -v first=$((k == 0)) \
      -v w="$(col 6)" -v m="$(col 8)" -v r="$(col 10)" -v u="$(col 14)" 'BEGIN {
        js = ""; as = ""; sp = ""
        if (first) { js = sprintf("%.2f", j); as = sprintf("%.2f", a); sp = sprintf("%.2fx", b / a) }
        printf "   %-8s %8s %8s %9s %11.2f %9.2f %15.0f %10.0f\n", l, js, as, sp, w, u, m / 1024, r / 1e6 }'
  done
done
echo "   job: the launcher's start to its end; alone: the processes' CPU time spread over"
echo "   the $cores cores (no less than the longest process), what the job takes on an idle"
echo "   machine when it is bound by CPU, as it is on tmpfs; speed-up: alone of 1 process over"
echo "   alone of this program. read: rchar, every byte read through read() or pread(), from"
echo "   the page cache too; the inputs are $input_bytes bytes. Load average at the end:"
echo "   $(cut -d' ' -f1-3 /proc/loadavg)"
