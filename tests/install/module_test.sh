#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the modulefile the install
# wrote for that prefix loaded with Debian's environment-modules, and the
# README's quick start run from the loaded programs: the generator, the
# verifier and the atlas as the module puts them on the path (the small-grid
# tool, which is not installed, from the build), their manual pages through
# the module's MANPATH, the job script where the module says it is.
#   module_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd) repo=$(cd "$2" && pwd)
init=/usr/share/modules/init/sh
if [[ ! -r $init ]]; then
  echo "no environment-modules ($init)" >&2
  [[ ${CI:-} == true ]] && exit 1
  exit 77
fi
work=$(mktemp -d "$PWD/module_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
modulefile=$prefix/share/modulefiles/zelbrix/$version
[[ -f $modulefile ]] || { echo "the install wrote no $modulefile" >&2; exit 1; }

fail() { echo "$*" >&2; exit 1; }
# A clean environment: only what the module adds reaches the programs.
export PATH=/usr/bin:/bin MANPATH=
unset MANPATH
# shellcheck disable=SC1090
. "$init"
module use "$prefix/share/modulefiles"
module load zelbrix
for p in zelbrix zelbrix-gen zelbrix-verify zelbrix-inspect zelbrix-atlas; do
  [[ $(command -v "$p") == "$prefix/bin/$p" ]] || fail "module load zelbrix: $p is $(command -v "$p")"
  page=$(man -w "$p") || fail "man -w $p: no page"
  [[ $page == "$prefix/share/man/"* ]] || fail "man $p shows $page, not the installed page"
done
MANWIDTH=80 man -P cat zelbrix-verify | grep -q "zelbrix-verify" || fail "man zelbrix-verify shows nothing"
man -w ls >/dev/null || fail "with the module loaded, the system's manual pages are gone"
[[ $ZELBRIX_SBATCH == "$prefix/share/doc/zelbrix/examples/slurm/zelbrix.sbatch" && -f $ZELBRIX_SBATCH ]] ||
  fail "ZELBRIX_SBATCH is ${ZELBRIX_SBATCH:-unset}"
zelbrix-verify --version | grep -q "^zelbrix-verify $version, commit " || fail "no commit in --version"

# The quick start, its lines from the README, the companions from the module.
quick=$(awk '/^<!-- quick start:/ {mark = 1; next} mark && /^```sh/ {on = 1; next}
             on && /^```/ {exit} on' "$repo/README.md" | sed 's|\$b/zelbrix-|zelbrix-|g')
[[ -n $quick ]] || fail "README.md: no quick start block"
mkdir -p "$work/top/build"
ln -s "$build" "$work/top/build/release"
(cd "$work/top" && TMPDIR=$work bash -euo pipefail -c "$quick") >"$work/quick.txt" 2>&1 ||
  { cat "$work/quick.txt" >&2; fail "the README's quick start failed with the module's programs"; }
grep -q ': all match$' "$work/quick.txt" && grep -q '^ FINISH DECOMPOSITION' "$work/quick.txt" ||
  { cat "$work/quick.txt" >&2; fail "the quick start: no run, or no match"; }
compgen -G "$work/tmp.*/atlas.html" >/dev/null || fail "the quick start wrote no atlas"

module unload zelbrix
[[ $(command -v zelbrix-verify || true) != "$prefix/bin/zelbrix-verify" ]] ||
  fail "module unload zelbrix left the programs on the path"
echo "installed under $prefix, module loaded and unloaded, quick start: all match"
