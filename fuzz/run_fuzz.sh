#!/usr/bin/env bash
# Runs one fuzz target for a bounded time: first every input of its seed
# corpus, then new inputs for <seconds>. New inputs go to a work folder next
# to the binary, never into the seed corpus; an input that fails is kept as
# <binary>-crash-* and its name printed.
#
#   run_fuzz.sh <fuzz binary> <seed corpus> <seconds>
set -euo pipefail
bin=$1 seeds=$2 seconds=$3
name=$(basename "$bin")
work="$(dirname "$bin")/work/$name"
mkdir -p "$work"
log="$work.log"
status=0
"$bin" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$(dirname "$bin")/$name-" "$work" "$seeds" >"$log" 2>&1 || status=$?
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
echo "$name: ${runs:-?} inputs in ${seconds} s; ${done_line:-no final line}" | tee "$work.summary"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  ls "$(dirname "$bin")/$name-"* 2>/dev/null || true
  echo "$name: failed on the input above; add it to $seeds once it is fixed" >&2
fi
exit "$status"
