#!/usr/bin/env bash
# Makes the Debian package of a finished build (default build/release, which
# must have been built with the tests, for zelbrix_small), unpacks it into a
# temporary root and runs the unpacked programs: the production tool until
# it reports that its standard input is empty, and the companions end to end
# on a small-grid run (they take the grid at run time), whose outputs come
# from the build's small tool: generator, verifier, inspector, export and
# picture.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build/release}" && pwd)
# The small grid as the build was configured (ZELBRIX_SMALL_GRID, "9;9;...").
small_grid=$(sed -n 's/^ZELBRIX_SMALL_GRID:[A-Z]*=//p' "$build/CMakeCache.txt" | tr ';' ',')
[[ -n $small_grid ]] || { echo "$build/CMakeCache.txt names no ZELBRIX_SMALL_GRID" >&2; exit 1; }

# shellcheck source=quiet.sh
source "$repo/scripts/quiet.sh"

t0=$(date +%s)
[[ -x $build/zelbrix_small ]] || { echo "$build holds no zelbrix_small" >&2; exit 1; }
rm -f "$build"/zelbrix_*.deb
(cd "$build" && quiet cpack -G DEB)
debs=("$build"/zelbrix_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no single package in $build" >&2; exit 1; }
deb=${debs[0]}
t1=$(date +%s)

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
for p in zelbrix zelbrix-gen zelbrix-inspect zelbrix-verify zelbrix-export zelbrix-map; do
  [[ -x $bin/$p ]] || { echo "$deb holds no usr/bin/$p" >&2; exit 1; }
  [[ -f $root/usr/share/man/man1/$p.1 ]] || { echo "$deb holds no man page $p.1" >&2; exit 1; }
done

# The tool fails as it must with nothing on standard input.
empty="$root/empty"
mkdir "$empty"
status=0
(cd "$empty" && "$bin/zelbrix" </dev/null >/dev/null 2>"$root/report") || status=$?
[[ $status -eq 127 ]] || { echo "unpacked zelbrix: status $status, not 127" >&2; exit 1; }
grep -q "File name = stdin" "$root/report" || { echo "unpacked zelbrix: no report" >&2; exit 1; }

run="$root/run"
"$bin/zelbrix-gen" "$run" --grid "$small_grid" --seed 7
(cd "$run" && "$build/zelbrix_small" <stdin.txt >console.txt)
"$bin/zelbrix-verify" "$run" --grid "$small_grid"
"$bin/zelbrix-inspect" --grid "$small_grid" "$run/vrbls01.0000" "$run/dynam.dat" >/dev/null
"$bin/zelbrix-export" "$run" --grid "$small_grid" --from tasks -o "$run/fields.nc"
"$bin/zelbrix-map" "$run" t --grid "$small_grid" -o "$run/t.png"
[[ -s $run/fields.nc && -s $run/t.png ]] || { echo "no export or picture from $deb" >&2; exit 1; }
t2=$(date +%s)
echo "package $(basename "$deb"): made in $((t1 - t0)) s, unpacked run checked in $((t2 - t1)) s"
