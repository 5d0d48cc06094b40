#!/usr/bin/env bash
# Makes sure the packages are present; installs what is missing from the
# Debian packages when running as root.
#
#   scripts/deps.sh          the build set and the test set (scripts/test.sh, CI)
#   scripts/deps.sh build    the build set alone (scripts/demo.sh)
#
# The build set is what zelbrix, zelbrix-gen, zelbrix-map and zelbrix-atlas
# need to build; the test set is everything else the tests, the package
# check and the other companions use.
set -euo pipefail
sets=${1:-all}
case $sets in
  build | all) ;;
  *)
    echo "usage: scripts/deps.sh [build|all]" >&2
    exit 2
    ;;
esac
missing=()
# need <package> <file the package provides, or a pattern of such files>
need() { compgen -G "$2" >/dev/null || missing+=("$1"); }

# The build set.
need cmake /usr/bin/cmake
need g++ /usr/bin/g++
need make /usr/bin/make
# Ninja starts a target's compiles while the libraries it links are still
# being built, which keeps both cores busy: the build takes about 60% as long.
need ninja-build /usr/bin/ninja
need libcli11-dev /usr/include/CLI/CLI.hpp
need libpng-dev /usr/include/png.h

if [[ $sets == all ]]; then
  # The test set, one package a line.
  need libgtest-dev /usr/include/gtest/gtest.h
  need libnetcdf-dev /usr/include/netcdf.h
  need netcdf-bin /usr/bin/ncdump
  need libhdf5-dev /usr/include/hdf5/serial/hdf5.h
  need zlib1g-dev /usr/include/zlib.h
  need pkg-config /usr/bin/pkg-config
  need libopenmpi-dev /usr/include/x86_64-linux-gnu/openmpi/mpi.h
  need openmpi-bin /usr/bin/mpirun
  need clang /usr/bin/clang++
  need clang-format /usr/bin/clang-format
  # The fuzzer runtime of whichever clang the distribution makes the default.
  need libclang-rt-dev '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
  need hyperfine /usr/bin/hyperfine
  need time /usr/bin/time
  need dpkg-dev /usr/bin/dpkg-shlibdeps
  # The export test reads its file with CDO and NCO; the package check runs lintian.
  need cdo /usr/bin/cdo
  need nco /usr/bin/ncks
  need lintian /usr/bin/lintian
  need man-db /usr/bin/man
  # The xarray backend's tests: Debian's Python 3 with its xarray, dask and
  # pytest, and netCDF4 to read the export they compare with.
  need python3-xarray /usr/lib/python3/dist-packages/xarray/__init__.py
  need python3-dask /usr/lib/python3/dist-packages/dask/__init__.py
  need python3-pytest /usr/lib/python3/dist-packages/pytest/__init__.py
  need python3-netcdf4 '/usr/lib/python3/dist-packages/netCDF4/__init__.py'
  # The atlas page in a real browser.
  need chromium-headless-shell /usr/bin/chromium-headless-shell
  # The storage tests (label storage) make these file systems on loop devices.
  need e2fsprogs /usr/sbin/mkfs.ext4
  need xfsprogs /usr/sbin/mkfs.xfs
  need btrfs-progs /usr/sbin/mkfs.btrfs
  # ... and serve them as clusters and containers do: their own GlusterFS
  # server and FUSE client, and an sshd with sshfs over the loopback.
  need glusterfs-server /usr/sbin/glusterd
  need glusterfs-client /sbin/mount.glusterfs
  need openssh-server /usr/sbin/sshd
  need openssh-client /usr/bin/ssh-keygen
  need sshfs /usr/bin/sshfs
  # The cluster tests (label cluster) join their namespaces with veth pairs
  # and a bridge.
  need iproute2 /usr/sbin/ip
  # The Slurm tests (label slurm) start munged, slurmctld and a slurmd a
  # node; srun launches the MPI tool through PMIx. The install test loads
  # the modulefile the build makes.
  need munge /usr/sbin/munged
  need slurmctld /usr/sbin/slurmctld
  need slurmd /usr/sbin/slurmd
  need slurm-client /usr/bin/sbatch
  need slurm-wlm-basic-plugins '/usr/lib/x86_64-linux-gnu/slurm-wlm/mpi_pmix*.so'
  need environment-modules /usr/share/modules/init/sh
fi

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: ${missing[*]} (install them with apt-get)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
