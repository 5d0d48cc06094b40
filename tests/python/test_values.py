"""Every variable the backend gives equals the export's, bit for bit, from
the inputs and from the per-task files: on special values (NaN payloads,
infinities, signed zeros, subnormals) and on records in pieces that cut
elements."""

import json
import subprocess

import netCDF4
import numpy as np
import pytest
import xarray as xr

from zelbrix_xarray import layout as zl
from conftest import export, make_run, program


@pytest.fixture(scope="module", params=["special", "pieces"])
def run(request, tmp_path_factory):
    where = tmp_path_factory.mktemp(request.param)
    r = make_run(where, request.param)
    return r, {
        "inputs": export(r, where / "inputs.nc"),
        "tasks": export(r, where / "tasks.nc", "--from", "tasks"),
    }


def words(a):
    return np.ascontiguousarray(a).view(np.uint32 if a.dtype.itemsize == 4 else np.uint64)


def exported(var, nm):
    """The export's values as the backend lays them out: (face, [level,] y, x)."""
    a = var[:]
    if var.dimensions[-2:] != ("y", "x"):
        return a
    if var.dimensions[0] == "time":
        a = a[0]
    rows = a.shape[-2] // nm
    a = a.reshape(a.shape[:-2] + (nm, rows, a.shape[-1]))
    return np.moveaxis(a, -3, 0)


@pytest.mark.parametrize("source", ["inputs", "tasks"])
def test_every_variable_is_the_exports(run, source):
    r, files = run
    ds = xr.open_dataset(r, engine="zelbrix", source=source)
    with netCDF4.Dataset(files[source]) as nc:
        nc.set_auto_maskandscale(False)
        nm = nc.nm
        fields = [v for v in nc.variables if "long_name" in nc[v].ncattrs() and nc[v].long_name == v]
        catalogue = [f["name"] for f in zl.described()["fields"]]
        assert sorted(fields) == sorted(v for v in ds.data_vars if v in catalogue)
        for name in fields + ["lon", "lat"]:
            want = exported(nc[name], nm)
            got = ds[name].values
            assert got.dtype == want.dtype, name
            assert got.shape == want.shape, name
            assert np.array_equal(words(got), words(want)), name
            for attr in nc[name].ncattrs():
                if attr == "coordinates":
                    assert ds[name].encoding["coordinates"] == nc[name].getncattr(attr)
                else:
                    assert ds[name].attrs[attr] == nc[name].getncattr(attr), (name, attr)
        assert ds.time.encoding["units"] == nc["time"].units
        assert ds.time.attrs["source"] == nc["time"].source
        for v in nc.variables:
            if v in ("level", "k4", "k4_a_b", "k13_a_b", "a_b", "level_edge"):
                assert np.array_equal(ds[v].values, nc[v][:]), v
                assert ds[v].attrs["long_name"] == nc[v].long_name


def test_special_values_reach_the_dataset(run):
    r, _ = run
    if "special" not in str(r):
        pytest.skip("the plain values of the set in pieces")
    t = xr.open_dataset(r, engine="zelbrix").t.values.view(np.uint32)
    nan = (t & 0x7F800000 == 0x7F800000) & (t & 0x7FFFFF != 0)
    assert len(np.unique(t[nan])) > 1, "NaN payloads kept"
    assert ((t & 0x7F800000) == 0).any() and ((t & 0x7FFFFF)[(t & 0x7F800000) == 0] != 0).any()
    assert (t == 0x80000000).any() and (t == 0x7F800000).any()


def test_run_values_and_profiles(run):
    r, _ = run
    ins = xr.open_dataset(r, engine="zelbrix")
    tasks = xr.open_dataset(r, engine="zelbrix", source="tasks")
    for name in ("fadv", "kappa", "rtdf", "idat", "ihrst", "run", "subpost", "ntddmp"):
        assert np.array_equal(words(ins[name].values), words(tasks[name].values)), name
    assert ins.idat.dims == ("idat_index",) and ins.idat.dtype == np.int32
    assert ins.dkiv.dims == ("level",) and ins.kiv.dims == ("level_edge",)
    assert np.array_equal(words(ins.kiv.values), words(tasks.kiv.values))


def test_chunks_one_per_face_and_level_or_tile_row(run):
    r, files = run
    g = zl.run_facts(str(r), "inputs")["grid"]
    ds = xr.open_dataset(r, engine="zelbrix", chunks={})
    assert ds.t.chunks == ((1,) * g["nm"], (1,) * g["lm"], (g["jm"] + 2,), (g["im"] + 2,))
    tasks = xr.open_dataset(r, engine="zelbrix", source="tasks", chunks={})
    step = g["jlm"] - 1
    rows = (step,) * (g["jym"] - 1) + (g["jm"] + 2 - step * (g["jym"] - 1),)
    assert tasks.hbmsk.chunks == ((1,) * g["nm"], rows, (g["im"] + 2,))
    with netCDF4.Dataset(files["tasks"]) as nc:
        nc.set_auto_maskandscale(False)
        assert np.array_equal(words(tasks.hbmsk.values), words(exported(nc["hbmsk"], g["nm"])))
        assert np.array_equal(
            words(tasks.q.isel(level=1, face=3).values), words(exported(nc["q"], g["nm"])[3, 1])
        )


def test_selections_read_what_they_name(run):
    r, files = run
    ds = xr.open_dataset(r, engine="zelbrix")
    with netCDF4.Dataset(files["inputs"]) as nc:
        nc.set_auto_maskandscale(False)
        t = exported(nc["t"], nc.nm)
        for pick in (
            dict(face=2, level=0),
            dict(face=slice(1, 4), y=slice(2, 9, 3), x=slice(None, None, -2)),
            dict(level=-1, y=5),
            dict(face=[5, 0], x=[3, 1, 3]),
        ):
            got = ds.t.isel(**pick).values
            want = xr.DataArray(t, dims=ds.t.dims).isel(**pick).values
            assert np.array_equal(words(got), words(want)), pick


def test_layout_is_the_programs():
    """The description beside the module is what the C++ tables say now."""
    out = subprocess.run([program("ZELBRIX_LAYOUT")], check=True, capture_output=True, text=True)
    assert json.loads(out.stdout) == zl.described()
