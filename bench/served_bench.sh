#!/usr/bin/env bash
# The wait for stable storage on a file system served over the network, at
# the production grid: GlusterFS with one brick on an xfs loop device whose
# image is on the disk, mounted through FUSE, with a glusterd of its own in
# namespaces of its own (as root; nothing is left behind, the namespaces end
# with the script).
#
#   bench/served_bench.sh [rounds] [build dir]      (default 5, build/release)
#
# Each round runs, on the same mount and in a fresh directory each, one
# after the other:
#   tool     zelbrix (on FUSE: each output synced whole, several at once)
#   floor    bench/iofloor --sync-each: the same per-task files written in
#            order, then synced one by one in order in one thread
#   nowait   the tool without the wait for stable storage
# and prints the median (lowest, highest) of the paired per-round ratios
# tool/floor (the target: at most 1.0) and tool/nowait (what the wait costs).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${2:-build/release}
# shellcheck source=bench/bench_lib.sh
source bench/bench_lib.sh
[[ $(id -u) -eq 0 ]] || { echo "served_bench.sh: needs root" >&2; exit 1; }
cmake --build "$build" --target zelbrix zelbrix_nowait zelbrix_gen iofloor >/dev/null
build=$(cd "$build" && pwd)

work=$(mktemp -d /var/tmp/zelbrix_served_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inputs"
(cd "$work/inputs" && "$build/zelbrix-gen" . --seed 28 --mode plain >/dev/null)

unshare --pid --fork --kill-child --net --mount --propagation private --mount-proc \
  bash -s "$work" "$build" "$rounds" >"$work/times" <<'INNER'
set -euo pipefail
work=$1 build=$2 rounds=$3
ip link set lo up
mount -t tmpfs tmpfs /run
mkdir -p /run/gluster /var/log/glusterfs
cp -a /var/lib/glusterd/groups /var/lib/glusterd/hooks "$work/"
mount -t tmpfs tmpfs /var/lib/glusterd
mount -t tmpfs tmpfs /var/log/glusterfs
cp -a "$work/groups" "$work/hooks" /var/lib/glusterd/
# glusterd's geo-replication set-up at its start is of no use here.
printf '#!/bin/sh\n[ "$1" = --version ] && echo gsyncd.py 10\nexit 0\n' >"$work/gsyncd"
chmod 700 "$work/gsyncd"
for g in /usr/lib/*/glusterfs/gsyncd; do mount --bind "$work/gsyncd" "$g"; done
truncate -s 8G "$work/brick.img"
mkfs.xfs -q -f "$work/brick.img"
mkdir -p "$work/brick" "$work/mnt"
mount -o loop "$work/brick.img" "$work/brick"
mkdir "$work/brick/b"
glusterd -p /run/gluster/glusterd.pid
until (exec 3<>/dev/tcp/127.0.0.1/24007) 2>/dev/null; do sleep 0.1; done
gluster --mode=script volume create zb "$(hostname):$work/brick/b" force >/dev/null
gluster --mode=script volume start zb >/dev/null
mount -t glusterfs "$(hostname):/zb" "$work/mnt"
wall() { local s e; s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N); echo "$e - $s" | bc; }
for ((r = 1; r <= rounds; r++)); do
  line="$r"
  for name in tool floor nowait; do
    d=$work/mnt/run
    rm -rf "$d"
    mkdir -p "$d"
    ln -s "$work"/inputs/* "$d"/
    sync -f "$work/brick"
    case $name in
      tool) t=$(cd "$d" && wall "$build/zelbrix" <"$work/inputs/stdin.txt") ;;
      floor) t=$(wall "$build/bench/iofloor" --sync-each "$work/inputs" "$d") ;;
      nowait) t=$(cd "$d" && wall "$build/bench/zelbrix_nowait" <"$work/inputs/stdin.txt") ;;
    esac
    line="$line $name $t"
  done
  echo "$line"
  echo "round $line" >&2
done
rm -rf "$work/mnt/run"
umount "$work/mnt"
INNER

echo "GlusterFS, one brick on xfs on a loop device on the disk, production grid, $rounds rounds:"
awk '{ printf "  round %d: tool %.2f s, floor %.2f s, no wait %.2f s\n", $1, $3, $5, $7 }' "$work/times"
ratio() { awk -v a="$1" -v b="$2" '{ for (k = 2; k < NF; k += 2) v[$k] = $(k + 1); print v[a] / v[b] }' "$work/times" | median_spread; }
read -r m lo hi < <(ratio tool floor)
printf 'tool / floor (synced file by file in one thread): median %.3f (%.3f to %.3f)\n' "$m" "$lo" "$hi"
read -r m lo hi < <(ratio tool nowait)
printf 'tool / no wait (the wait): median %.3f (%.3f to %.3f)\n' "$m" "$lo" "$hi"
