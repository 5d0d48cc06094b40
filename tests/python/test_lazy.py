"""Opening a run reads none of its field data; a selection reads about its
own bytes. Measured in this process: the pages of the run's files mapped
into it (/proc/self/smaps) and the bytes it read through read calls
(/proc/self/io), so that data taken either way show."""

import os
import re

import numpy as np
import pytest
import xarray as xr

from conftest import make_run

# Large enough that a level of t (6 faces of 203 x 203 points, 989 KB) and
# t itself (19.8 MB) stand well above the pages a record's length words bring in.
GRID = "201,201,6,20,21,21,10,10"


class Taken:
    """Bytes of the run this process has taken so far: the pages of its
    files mapped into the process, and the bytes read by read calls (less
    what reading /proc for these figures took)."""

    def __init__(self, run):
        self.prefix = os.path.realpath(run) + "/"
        self.own = 0  # bytes of /proc read here, which rchar counts too

    def __call__(self):
        with open("/proc/self/io", "rb") as f:
            io = f.read()
        rchar = int(re.search(rb"rchar: (\d+)", io).group(1))
        with open("/proc/self/smaps", "rb") as f:
            smaps = f.read()
        rss, ours = 0, False
        for line in smaps.decode().splitlines():
            parts = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                ours = len(parts) >= 6 and parts[5].startswith(self.prefix)
            elif ours and parts[0] == "Rss:":
                rss += int(parts[1]) * 1024
        taken = rss + rchar - self.own
        self.own += len(io) + len(smaps)
        return taken


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    where = tmp_path_factory.mktemp("lazy")
    # A page mapped is a page counted only where the page cache maps small
    # pages: ctest runs this on a tmpfs of its own.
    with open("/proc/self/mounts") as f:
        mounts = [line.split() for line in f]
    fs = max((m for m in mounts if str(where).startswith(m[1])), key=lambda m: len(m[1]))
    assert fs[2] == "tmpfs", f"{where} is on {fs[2]}: run this test through ctest (label xarray)"
    return make_run(where, "plain", gen="ZELBRIX_GEN", grid=GRID, tool=False)


def test_opening_reads_no_field_data_and_a_level_reads_its_bytes(run):
    taken = Taken(run)
    before = taken()
    ds = xr.open_dataset(run, engine="zelbrix")
    opened = taken()
    # The layout description and the program's answer, some kilobytes;
    # nothing of the 300 MB of fields.
    assert opened - before < 256 << 10
    level = ds.t.isel(level=3).values
    read = taken()
    assert level.shape == (6, 203, 203)
    need = level.nbytes
    # The level, and the length words of its record.
    assert need <= read - opened <= need + (64 << 10), (need, read - opened)
    # One face of another field: a sixth of a level.
    ds.sst.isel(face=1).values
    assert 203 * 203 * 4 <= taken() - read <= 203 * 203 * 4 + (64 << 10)


def test_a_lazy_selection_reads_nothing_until_its_values(run):
    ds = xr.open_dataset(run, engine="zelbrix", chunks={})
    taken = Taken(run)
    before = taken()
    mean = ds.q.isel(face=0).mean()
    lazy = taken()
    assert lazy - before < 64 << 10
    assert np.isfinite(float(mean))
    assert 20 * 203 * 203 * 4 <= taken() - lazy <= 20 * 203 * 203 * 4 + (256 << 10)
