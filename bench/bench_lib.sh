# shellcheck shell=bash
# Pieces the benchmark scripts share; sourced, not run.

# Reads what a run directory holds for a grid from bench/run_layout ($1, with
# the grid $2 or the build's): file names and sizes from the tool's tables.
declare -A layout_facts=()
layout_load() {
  local key rest
  while read -r key rest; do layout_facts[$key]=$rest; done < <("$@")
  [[ -n ${layout_facts[tasks]:-} ]] || { echo "!! $1 gave no layout" >&2; exit 1; }
}
layout_value() { echo "${layout_facts[$1]}"; }

# Free kB where the directory $1 lies (or would lie).
free_kb() {
  local d=$1
  while [[ ! -d $d ]]; do d=$(dirname "$d"); done
  df -Pk "$d" | awk 'NR == 2 { print $4 }'
}

# A fresh run directory $1 that links to the inputs in $2, so that deleting
# it removes exactly what a run wrote; dirty pages of the last run are
# written back first.
fresh_run() {
  rm -rf "$1"
  mkdir -p "$1"
  ln -s "$2"/* "$1"/
  sync
}

# "wall cpu maxrss_kb anon_kb majflt read_bytes write_bytes" of each of
# rankstat's files given (standard input when none).
stat_fields() {
  awk '{ for (k = 1; k < NF; k += 2) v[$k] = $(k + 1)
    print v["wall"], v["cpu"], v["maxrss_kb"], v["anon_kb"], v["majflt"], v["read_bytes"], v["write_bytes"] }' "$@"
}

# Median, lowest and highest of the numbers on standard input.
median_spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan nan nan"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}

# "<n> tasks, <bytes> bytes" of the per-task files in $1: every file named
# by a stem of the layout and a task's tag, counted by task (six files each).
task_file_bytes() {
  local stem names=()
  for stem in $(layout_value task_stems); do names+=(-o -name "${stem}[0-9][0-9][0-9][0-9]"); done
  find "$1" -maxdepth 1 -type f \( "${names[@]:1}" \) -printf '%s\n' |
    awk -v k="$(wc -w <<<"$(layout_value task_stems)")" '{ s += $1; n++ }
      END { printf "%d tasks, %.0f bytes", n / k, s }'
}

# Where the tool's time went, from the birth and modification times of what
# it wrote in $1: up to the sea-ice dump's birth and from the dump to the
# first task file is reading, the dump's own life is formatting, the first
# task file's birth to the last one's last write is the task loop. $2 and $3
# start and end (epoch seconds).
phases() {
  local times
  times=$(stat -c '%.9W %.9Y' "$1/$(layout_value dump)" "$1/$(layout_value first_task)" \
    "$1/$(layout_value last_task)" 2>/dev/null | tr '\n' ' ') || true
  awk -v s="$2" -v e="$3" -v t="$times" 'BEGIN {
    split(t, v, " ")
    if (v[1] == 0 || v[3] == 0) { print "   the file system keeps no birth times: no phases"; exit }
    printf "   phases: reading %.1f s, sea-ice dump %.1f s, task loop %.1f s, server file and wait %.1f s\n",
      (v[1] - s) + (v[3] - v[2]), v[2] - v[1], v[6] - v[3], e - v[6] }'
}
