"""What the backend says when a run cannot be opened or read: each error a
Python exception of its own, its message naming the file, the record and
what to do."""

import os
import shutil

import numpy as np
import pytest
import xarray as xr

from zelbrix_xarray import DisagreementError, GridError, NotARunError, RunFileError
from conftest import make_run


@pytest.fixture(scope="module")
def pristine(tmp_path_factory):
    return make_run(tmp_path_factory.mktemp("pristine"), "plain")


@pytest.fixture
def run(pristine, tmp_path):
    copy = tmp_path / "run"
    shutil.copytree(pristine, copy)
    return copy


def open_run(path, **kw):
    return xr.open_dataset(path, engine="zelbrix", **kw)


def test_not_a_run(tmp_path):
    (tmp_path / "file").write_text("x")
    with pytest.raises(NotARunError, match=r"file: not a directory"):
        open_run(tmp_path / "file")
    with pytest.raises(NotARunError, match=r"not a run directory: none of the input files"):
        open_run(tmp_path)
    with pytest.raises(NotARunError, match=r"no per-task files .*source=\"inputs\""):
        open_run(tmp_path, source="tasks")
    with pytest.raises(ValueError, match=r"give \"inputs\" or \"tasks\""):
        open_run(tmp_path, source="tiles")


@pytest.mark.parametrize(
    "damage, field, message",
    [
        ("remove init_out.dat", "t", r"init_out\.dat: missing, so record 1 cannot be read"),
        ("cut init_out.dat", "t", r"init_out\.dat: record 1 at byte 0: a piece of [\d,]+ bytes, "
                                  r"but the file ends at byte [\d,]+ \(truncated\?\)"),
        ("remove qintc_2.dat", "qb", r"qintc_2\.dat: missing, so record 2 cannot be read"),
        ("cut qintc_2.dat", "qb", r"qintc_2\.dat: record 2: the file ends at byte [\d,]+, before"),
    ],
)
def test_missing_or_truncated_input_raises_when_read(run, damage, field, message):
    how, name = damage.split()
    path = run / name
    if how == "remove":
        path.unlink()
    elif name == "init_out.dat":
        os.truncate(path, path.stat().st_size // 2)
    else:
        # Its first record alone.
        os.truncate(path, int.from_bytes(path.read_bytes()[:4], "little") + 8)
    ds = open_run(run)
    assert ds[field].dims[0] == "face"
    with pytest.raises(RunFileError, match=message):
        ds[field].values


def test_missing_task_file_raises_when_read(run):
    (run / "const.0003").unlink()
    ds = open_run(run, source="tasks")
    ds.t.values
    with pytest.raises(RunFileError, match=r"const\.0003: missing, so record 165 cannot be read"):
        ds.hbmsk.values


def test_grid_the_files_do_not_fit(run):
    with pytest.raises(GridError, match=r"do not fit the grid 9,9,6,4,5,5,2,2; they fit 9,9,6,3"):
        open_run(run, grid="9,9,6,4,5,5,2,2")
    ds = open_run(run, grid=(9, 9, 6, 3, 5, 5, 2, 2))
    assert ds.t.shape == (6, 3, 11, 11)
    # A record one element short: another grid's file in the run.
    data = (run / "hs.dat").read_bytes()
    n = int.from_bytes(data[:4], "little") - 4
    body = data[4 : 4 + n]
    (run / "hs.dat").write_bytes(n.to_bytes(4, "little") + body + n.to_bytes(4, "little"))
    ds = open_run(run, grid=(9, 9, 6, 3, 5, 5, 2, 2))
    with pytest.raises(GridError, match=r"hs\.dat: record 1 holds [\d,]+ bytes, .* needs [\d,]+"):
        ds.ktdt.values


def payload_offset(path, record):
    """Where the payload of record `record` (from 1) of a file of one-piece records starts."""
    data = path.read_bytes()
    at = 0
    for _ in range(record - 1):
        at += 8 + int.from_bytes(data[at : at + 4], "little")
    return at + 4


@pytest.mark.parametrize(
    "file, record, point, field, message",
    [
        # Task 1's first point of its second row, global i 4 of face 1,
        # which task 0 gives first.
        ("vrbls01.0001", 1, (1, 0), "pd",
         r"vrbls01\.0001 record 1 \(pd\) at i 4, j 1, face 1: 1234\.5 .*but the tile that gives "
         r"the point first has"),
        # The ring of task 1's mask block, which must read +0.0.
        ("const.0001", 165, (0, 3), "hbmsk",
         r"const\.0001 record 165 \(hbmsk\) at i 7, j 0, face 1: 1234\.5 .*but the hand-out of "
         r"the masked field leaves 0\.0"),
    ],
)
def test_tiles_that_disagree(run, file, record, point, field, message):
    path = run / file
    data = bytearray(path.read_bytes())
    jl, il = point
    at = payload_offset(path, record) + 4 * (jl * 7 + il)
    data[at : at + 4] = np.float32(1234.5).tobytes()
    path.write_bytes(bytes(data))
    ds = open_run(run, source="tasks")
    with pytest.raises(DisagreementError, match=message):
        ds[field].values
    # The faces the change does not touch read as ever.
    assert ds[field].isel(face=2).values.shape == (11, 11)
