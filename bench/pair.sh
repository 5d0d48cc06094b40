#!/usr/bin/env bash
# Two builds of the tool side by side at the production grid, on a local
# disk (an ext4 or xfs made on a loop device whose image is on the disk,
# never tmpfs) or on a tmpfs, mounted in a mount namespace of its own (as
# root).
#
#   bench/pair.sh <zelbrix A> <zelbrix B> [ext4|xfs|tmpfs] [rounds] [build dir]
#
# Every round runs A and B back to back, each in a fresh directory (the order
# swapped every other round), and prints the median (lowest, highest) of the
# per-round wall ratios A/B. ZELBRIX_PAIR_LAUNCH, split at blanks, goes before
# each program: e.g. "mpirun -np 2" pairs two builds of zelbrix_mpi.
set -euo pipefail
cd "$(dirname "$0")/.."
a=$(realpath "$1") b=$(realpath "$2") fs=${3:-ext4} rounds=${4:-5} build=${5:-build/release}
# shellcheck source=bench/bench_lib.sh
source bench/bench_lib.sh
[[ $(id -u) -eq 0 ]] || { echo "pair.sh: needs root" >&2; exit 1; }
cmake --build "$build" --target zelbrix_gen >/dev/null
build=$(cd "$build" && pwd)
work=$(mktemp -d /var/tmp/zelbrix_pair.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inputs"
(cd "$work/inputs" && "$build/zelbrix-gen" . --seed 28 --mode plain >/dev/null)

unshare --mount --propagation private bash -s "$work" "$a" "$b" "$fs" "$rounds" "${ZELBRIX_PAIR_LAUNCH:-}" \
  >"$work/times" <<'INNER'
set -euo pipefail
work=$1 a=$2 b=$3 fs=$4 rounds=$5
read -ra launch <<<"$6"
mkdir -p "$work/disk"
if [[ $fs == tmpfs ]]; then
  mount -t tmpfs -o size=8G tmpfs "$work/disk"
else
  truncate -s 8G "$work/disk.img"
  "mkfs.$fs" -q "$([[ $fs == ext4 ]] && echo -F || echo -f)" "$work/disk.img"
  mount -o loop "$work/disk.img" "$work/disk"
fi
wall() { local s e; s=$(date +%s.%N); "$@" >/dev/null || return; e=$(date +%s.%N); echo "$e - $s" | bc; }
for ((r = 0; r <= rounds; r++)); do
  order=(A B)
  ((r % 2)) && order=(B A)
  declare -A t=()
  for name in "${order[@]}"; do
    d=$work/disk/run
    rm -rf "$d"
    mkdir -p "$d"
    ln -s "$work"/inputs/* "$d"/
    sync
    tool=$a
    [[ $name == B ]] && tool=$b
    t[$name]=$(cd "$d" && wall "${launch[@]}" "$tool" <"$work/inputs/stdin.txt")
  done
  # Round 0 warms up.
  ((r > 0)) && echo "$r ${t[A]} ${t[B]}"
done
rm -rf "$work/disk/run"
umount "$work/disk"
INNER

where="$fs on a loop device on the disk"
[[ $fs == tmpfs ]] && where=tmpfs
echo "$where, production grid, $rounds rounds (A = $a, B = $b):"
awk '{ printf "  round %d: A %.2f s, B %.2f s, A/B %.3f\n", $1, $2, $3, $2 / $3 }' "$work/times"
read -r m lo hi < <(awk '{ print $2 / $3 }' "$work/times" | median_spread)
printf 'A / B wall: median %.3f (%.3f to %.3f)\n' "$m" "$lo" "$hi"
