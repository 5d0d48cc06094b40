#!/usr/bin/env bash
# Makes the Debian package of a finished build (default build/release, which
# must have been built with the tests, for zelbrix_small), checks it with
# lintian (any error, and any warning not listed with its reason in
# docs/debian/lintian-warnings, fails), then installs it with dpkg when run
# as root (else unpacks it into a temporary root), reads a manual page and
# runs the programs: the production tool until it reports that its standard
# input is empty, and the companions end to end on a small-grid run (they
# take the grid at run time), whose outputs come from the build's small
# tool: generator, verifier, inspector, export, picture and atlas. Last it
# runs the README's quick start as written, on this build, and opens its run
# with the installed xarray backend. A package this check installed is
# removed again at the end.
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

# lintian: no error; a warning only when listed as "tag  reason" (a line
# without a reason lists nothing).
allowed="$repo/docs/debian/lintian-warnings"
report=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)
bad=()
while IFS= read -r line; do
  [[ -z $line ]] && continue
  case $line in
    E:*) bad+=("$line") ;;
    W:*)
      tag=$(awk '{print $3}' <<<"$line")
      awk -v t="$tag" '!/^#/ && $1 == t && NF > 1 {found = 1} END {exit !found}' "$allowed" ||
        bad+=("$line")
      ;;
  esac
done <<<"$report"
if [[ ${#bad[@]} -gt 0 ]]; then
  printf 'lintian on %s:\n' "$(basename "$deb")" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi

root=$(mktemp -d)
installed=0
cleanup() {
  if [[ $installed -eq 1 ]]; then dpkg -r zelbrix >/dev/null; fi
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"
programs=(zelbrix zelbrix-gen zelbrix-inspect zelbrix-verify zelbrix-export zelbrix-map zelbrix-atlas
  zelbrix-layout)
[[ -x $build/zelbrix_mpi ]] && programs+=(zelbrix_mpi)
for p in "${programs[@]}"; do
  [[ -x $root/usr/bin/$p ]] || { echo "$deb holds no usr/bin/$p" >&2; exit 1; }
  [[ -f $root/usr/share/man/man1/$p.1.gz ]] || { echo "$deb holds no man page $p.1.gz" >&2; exit 1; }
done
# The xarray backend in Debian's Python 3, with the entry point xarray finds.
py=usr/lib/python3/dist-packages
for f in zelbrix_xarray/backend.py zelbrix_xarray/layout.json; do
  [[ -f $root/$py/$f ]] || { echo "$deb holds no $py/$f" >&2; exit 1; }
done
grep -qx 'zelbrix = zelbrix_xarray.backend:ZelbrixBackendEntrypoint' \
  "$root/$py"/zelbrix_xarray-*.dist-info/entry_points.txt ||
  { echo "$deb: no xarray entry point for zelbrix" >&2; exit 1; }
# The Slurm job script, and the modulefile written for the package's prefix.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
sbatch_script=$root/usr/share/doc/zelbrix/examples/slurm/zelbrix.sbatch
modulefile=$root/usr/share/modules/modulefiles/zelbrix/$version
[[ -f $sbatch_script ]] && grep -q '^srun --mpi=pmix zelbrix_mpi < stdin.txt' "$sbatch_script" ||
  { echo "$deb holds no Slurm job script" >&2; exit 1; }
[[ -f $modulefile ]] && grep -q '^set prefix {/usr}$' "$modulefile" ||
  { echo "$deb holds no modulefile for /usr" >&2; exit 1; }
bin="$root/usr/bin"
pyenv=(env "PYTHONPATH=$root/$py" "ZELBRIX_LAYOUT=$root/usr/bin/zelbrix-layout")
if [[ $(id -u) -eq 0 ]] && ! dpkg-query -W zelbrix >/dev/null 2>&1; then
  quiet dpkg -i "$deb"
  installed=1
  bin=/usr/bin
  pyenv=(env -u PYTHONPATH -u ZELBRIX_LAYOUT)
  MANWIDTH=80 man -P cat zelbrix-export >"$root/man.txt" 2>/dev/null || true
  grep -q "^LAYOUT" "$root/man.txt" ||
    { echo "man zelbrix-export: the installed page does not show" >&2; exit 1; }
else
  echo "package not installed (needs root, and no zelbrix installed before): checking the unpacked programs"
fi

# The tool fails as it must with nothing on standard input.
empty="$root/empty"
mkdir "$empty"
status=0
(cd "$empty" && "$bin/zelbrix" </dev/null >/dev/null 2>"$root/report") || status=$?
[[ $status -eq 127 ]] || { echo "$bin/zelbrix: status $status, not 127" >&2; exit 1; }
grep -q "File name = stdin" "$root/report" || { echo "$bin/zelbrix: no report" >&2; exit 1; }

run="$root/run"
"$bin/zelbrix-gen" "$run" --grid "$small_grid" --seed 7
(cd "$run" && "$build/zelbrix_small" <stdin.txt >console.txt)
# The companions read the grid from the run's files.
"$bin/zelbrix-verify" "$run" >/dev/null
"$bin/zelbrix-inspect" "$run/vrbls01.0000" "$run/dynam.dat" "$run/SICE_ZELBRIX.txt" >/dev/null
"$bin/zelbrix-export" "$run" --from tasks -o "$root/fields.nc"
"$bin/zelbrix-map" "$run" --fields t -o "$root/t.png"
"$bin/zelbrix-atlas" "$run" --from tasks -o "$root/atlas.html"
[[ -s $root/fields.nc && -s $root/t.png && -s $root/atlas.html ]] ||
  { echo "no export, picture or atlas from $deb" >&2; exit 1; }

# The README's quick start, its lines as they stand, from a folder where
# build/release is this build; its temporary directory lands under $root.
quick=$(awk '/^<!-- quick start:/ {mark = 1; next} mark && /^```sh/ {on = 1; next}
             on && /^```/ {exit} on' "$repo/README.md")
[[ -n $quick ]] || { echo "README.md: no quick start block" >&2; exit 1; }
mkdir -p "$root/top/build"
ln -s "$build" "$root/top/build/release"
(cd "$root/top" && TMPDIR=$root bash -euo pipefail -c "$quick") >"$root/quick.txt" 2>&1 ||
  { cat "$root/quick.txt" >&2; echo "the README's quick start failed" >&2; exit 1; }
grep -q ': all match$' "$root/quick.txt" && grep -q '^ FINISH DECOMPOSITION' "$root/quick.txt" ||
  { cat "$root/quick.txt" >&2; echo "the README's quick start: no run, or no match" >&2; exit 1; }
compgen -G "$root/tmp.*/atlas.html" >/dev/null ||
  { echo "the README's quick start wrote no atlas" >&2; exit 1; }
# The quick start's run with the installed backend, from both sources, under
# Debian's Python 3 (where python3-xarray, which the package recommends, is there).
if /usr/bin/python3 -c 'import xarray' 2>/dev/null; then
  quick_run=$(compgen -G "$root/tmp.*/run")
  (cd "$root" && "${pyenv[@]}" /usr/bin/python3 -c '
import sys, numpy as np, xarray as xr
ins = xr.open_dataset(sys.argv[1], engine="zelbrix")
tasks = xr.open_dataset(sys.argv[1], engine="zelbrix", source="tasks")
assert ins.t.dims == ("face", "level", "y", "x"), ins.t.dims
for name in ("t", "pd", "sst", "lmh", "qa", "dkiv"):
    assert np.array_equal(ins[name].values, tasks[name].values), name
print(dict(ins.sizes), str(ins.time.values))
' "$quick_run") >"$root/xarray.txt" 2>&1 ||
    { cat "$root/xarray.txt" >&2; echo "the installed xarray backend cannot open the quick start's run" >&2; exit 1; }
else
  echo "python3-xarray not installed: the installed backend is not tried"
fi
t2=$(date +%s)
where=unpacked
[[ $installed -eq 1 ]] && where=installed
echo "package $(basename "$deb"): made in $((t1 - t0)) s, lintian passed, $where run checked in $((t2 - t1)) s"
