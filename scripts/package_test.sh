#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a temporary root and runs the
# unpacked programs end to end: generator -> tool -> verify, the inspector on
# one of the outputs, and an export and a picture of the run.
#
# The tool inside a package is fixed to the grid of its build, so the package
# checked here comes from a build of its own for the small grid, without the
# tests (build/package); the production build is not touched.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$repo/build/package"
jobs=$(nproc)

# shellcheck source=quiet.sh
source "$repo/scripts/quiet.sh"

t0=$(date +%s)
quiet cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZELBRIX_TESTS=OFF \
  "-DZELBRIX_GRID=9;9;6;3;5;5;2;2"
quiet cmake --build "$build" -j"$jobs" --target zelbrix zelbrix_gen zelbrix-inspect zelbrix-verify \
  zelbrix-export zelbrix-map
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

run="$root/run"
"$bin/zelbrix-gen" "$run" --seed 7
(cd "$run" && "$bin/zelbrix" <stdin.txt >console.txt)
"$bin/zelbrix-verify" "$run"
"$bin/zelbrix-inspect" "$run/vrbls01.0000" "$run/dynam.dat" >/dev/null
"$bin/zelbrix-export" "$run" --from tasks -o "$run/fields.nc"
"$bin/zelbrix-map" "$run" t -o "$run/t.png"
[[ -s $run/fields.nc && -s $run/t.png ]] || { echo "no export or picture from $deb" >&2; exit 1; }
t2=$(date +%s)
echo "package $(basename "$deb"): built in $((t1 - t0)) s, unpacked run checked in $((t2 - t1)) s"
