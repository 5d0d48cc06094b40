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


def taken(run):
    """(bytes of the run's files mapped into this process, bytes read by read calls)."""
    with open("/proc/self/io") as f:
        rchar = int(re.search(r"rchar: (\d+)", f.read()).group(1))
    rss, ours = 0, False
    prefix = os.path.realpath(run) + "/"
    with open("/proc/self/smaps") as f:
        for line in f:
            parts = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                ours = len(parts) >= 6 and parts[5].startswith(prefix)
            elif ours and parts[0] == "Rss:":
                rss += int(parts[1]) * 1024
    return rss, rchar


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
    rss0, r0 = taken(run)
    ds = xr.open_dataset(run, engine="zelbrix")
    rss1, r1 = taken(run)
    # The layout description and the program's answer, a few kilobytes
    # (and the reading of smaps itself); nothing of the 300 MB of fields.
    assert rss1 - rss0 == 0
    assert r1 - r0 < 2 << 20
    level = ds.t.isel(level=3).values
    rss2, r2 = taken(run)
    assert level.shape == (6, 203, 203)
    need = level.nbytes
    # The level's pages, and the few around the record's length words and
    # the level's ends that the kernel maps along with them.
    assert need <= rss2 - rss1 <= need + (512 << 10), (need, rss2 - rss1)
    assert r2 - r1 < 2 << 20
    # One face of another field: about a sixth of a level more.
    ds.sst.isel(face=1).values
    rss3, _ = taken(run)
    assert 203 * 203 * 4 <= rss3 - rss2 <= 203 * 203 * 4 + (512 << 10)


def test_a_lazy_selection_reads_nothing_until_its_values(run):
    ds = xr.open_dataset(run, engine="zelbrix", chunks={})
    rss0, _ = taken(run)
    mean = ds.q.isel(face=0).mean()
    rss1, _ = taken(run)
    assert rss1 == rss0
    assert np.isfinite(float(mean))
    rss2, _ = taken(run)
    assert rss2 - rss1 >= 20 * 203 * 203 * 4
