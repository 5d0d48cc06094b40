"""The xarray backend: a run directory opened in place as one dataset.

    xr.open_dataset("run/", engine="zelbrix")                  # the nine input files
    xr.open_dataset("run/", engine="zelbrix", source="tasks")  # recombined from the per-task files

Every field of the catalogue is a lazy variable; nothing of a field is read
until its values are asked for, and then only what the selection needs.
"""

import os

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from .errors import NotARunError
from .layout import Layout, described, run_facts
from .sources import DTYPES, InputSource, TaskSource

SOURCES = ("inputs", "tasks")


def _positions(key, size):
    """An int or slice of one dimension as (positions, kept)."""
    if isinstance(key, slice):
        return np.arange(size)[key], True
    return np.array([int(key) % size if size else 0]), False


class FaceArray(BackendArray):
    """A field on the faces: (face, [level,] y, x), read a face's rows at a time."""

    def __init__(self, source, field, shape, dtype):
        self.source, self.field = source, field
        self.shape, self.dtype = shape, dtype
        self.levels = len(shape) == 4

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._raw
        )

    def _raw(self, key):
        if not self.levels:
            key = (key[0], 0, key[1], key[2])
            shape = (self.shape[0], 1, self.shape[1], self.shape[2])
        else:
            shape = self.shape
        picked = [_positions(k, n) for k, n in zip(key, shape)]
        (faces, _), (ks, _), (ys, _), (xs, _) = picked
        out = np.empty((len(faces), len(ks), len(ys), len(xs)), self.dtype)
        if out.size:
            y0, y1 = int(ys.min()), int(ys.max()) + 1
            rows = slice(None) if len(ys) == y1 - y0 and ys[0] == y0 else ys - y0
            cols = slice(None) if len(xs) == shape[3] and xs[0] == 0 and xs[-1] == shape[3] - 1 else xs
            whole = isinstance(rows, slice) and isinstance(cols, slice)
            if whole and y1 - y0 == shape[2]:
                planes = [(int(k), int(n), out[a, b]) for a, n in enumerate(faces) for b, k in enumerate(ks)]
                self.source.field_planes(self.field, planes)
            else:
                block = None if whole else np.empty((y1 - y0, shape[3]), self.dtype)
                for a, n in enumerate(faces):
                    for b, k in enumerate(ks):
                        if whole:
                            self.source.field_rows(self.field, int(k), int(n), y0, y1, out[a, b])
                        else:
                            self.source.field_rows(self.field, int(k), int(n), y0, y1, block)
                            out[a, b] = block[rows][:, cols]
        drop = tuple(d for d, (_, kept) in enumerate(picked) if not kept)
        if not self.levels:
            drop = tuple(sorted(set(drop) | {1}))
        return out.reshape([s for d, s in enumerate(out.shape) if d not in drop])


class FlatArray(BackendArray):
    """A profile or run value: read whole, it is small."""

    def __init__(self, read, shape, dtype):
        self.read, self.shape, self.dtype = read, shape, dtype

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._raw
        )

    def _raw(self, key):
        return np.asarray(self.read()).reshape(self.shape)[key].copy()


def _lazy(array):
    return indexing.LazilyIndexedArray(array)


def _require_run(path, source, layout_description):
    if not os.path.isdir(path):
        raise NotARunError(
            f"{path}: not a directory; give the directory that holds a run's input files"
        )
    names = [f["name"] for f in layout_description["inputs"]]
    if source == "inputs":
        if not any(os.path.exists(os.path.join(path, n)) for n in names):
            raise NotARunError(
                f"{path}: not a run directory: none of the input files ({', '.join(names)}) is "
                "there; give the directory that holds a run's inputs (zelbrix-gen DIR makes a set)"
            )
        return
    first = [t["stem"] + "0" * layout_description["task_tag_digits"] for t in layout_description["tasks"]]
    if not any(os.path.exists(os.path.join(path, n)) for n in first):
        raise NotARunError(
            f"{path}: no per-task files ({', '.join(first)}, ...); run zelbrix in it first, "
            "or open it with source=\"inputs\""
        )


def open_run(path, source="inputs", grid=None, decode_times=True, drop_variables=None):
    """The run in `path` as an xarray Dataset (what the backend returns)."""
    path = os.fspath(path)
    if source not in SOURCES:
        raise ValueError(f"source={source!r}: give \"inputs\" or \"tasks\"")
    _require_run(path, source, described())
    facts = run_facts(path, source, grid)
    layout = Layout(facts["grid"])
    g = layout.grid
    src = InputSource(path, layout) if source == "inputs" else TaskSource(path, layout)
    drop = set(drop_variables or ())

    variables, coords = {}, {}
    rows, cols = g["jm"] + 2, g["im"] + 2
    tile_rows = None
    if source == "tasks":
        # One chunk per tile row: each holds the rows a tile row gives first.
        step = g["jlm"] - 1
        tile_rows = tuple([step] * (g["jym"] - 1) + [rows - step * (g["jym"] - 1)])

    def add_axis(name, size, base, attrs):
        if name not in coords:
            coords[name] = xr.Variable((name,), np.arange(base, base + size, dtype=np.int32), attrs)

    face_arrays = {}
    for name in layout.field_order:
        f = layout.fields[name]
        if name in drop or not src.has(name):
            continue
        dims_n = layout.dims(name)
        dtype = DTYPES[f["elem"]]
        attrs = dict(f["attrs"])
        if source == "tasks":
            attrs.update(f["attrs_from_tasks"])
        z = f["vertical"]
        encoding = {"dtype": dtype, "source_files": src.files_of(name)}
        if f["plane_rank"] == 3:
            if z:
                size = layout.eval(z["size"])
                add_axis(z["name"], size, 1, {"long_name": z["long_name"]})
                dims, shape = ("face", z["name"], "y", "x"), (g["nm"], size, rows, cols)
            else:
                dims, shape = ("face", "y", "x"), (g["nm"], rows, cols)
            array = FaceArray(src, name, shape, dtype)
            face_arrays[name] = array
            chunks = {"face": 1, "y": tile_rows or rows, "x": cols}
            if z:
                chunks[z["name"]] = 1
            encoding["preferred_chunks"] = chunks
        else:
            size = int(np.prod(dims_n))
            add_axis(z["name"], size, 1, {"long_name": z["long_name"]})
            dims, shape = (z["name"],), (size,)
            array = FlatArray(lambda name=name: src.field_flat(name), shape, dtype)
        variables[name] = xr.Variable(dims, _lazy(array), attrs, encoding)

    if face_arrays:
        add_axis("face", g["nm"], 1, {"long_name": "face of the cube"})
        add_axis("y", rows, 0, {"long_name": "point index j; 0 and jm + 1 are the halo ring"})
        add_axis("x", cols, 0, {"long_name": "point index i; 0 and im + 1 are the halo ring"})
        if all(c["from"] in face_arrays for c in layout.coordinates):
            for c in layout.coordinates:
                a = face_arrays[c["from"]]
                coords[c["name"]] = xr.Variable(("face", "y", "x"), _lazy(a), dict(c["attrs"]))
                for v in variables.values():
                    if v.dims[0] == "face":
                        v.encoding["coordinates"] = " ".join(x["name"] for x in layout.coordinates)

    for name, elem, count, read in src.run_values():
        if name in drop or name in variables:
            continue
        dims = () if count == 1 else (f"{name}_index",)
        shape = () if count == 1 else (count,)
        attrs = {"long_name": name}
        if elem == "logical":
            attrs["comment"] = "a logical: the 32-bit word as read"
        variables[name] = xr.Variable(dims, _lazy(FlatArray(read, shape, DTYPES[elem])), attrs)

    attrs = {n: g[n] for n in described()["grid_values"]}
    attrs["source"] = (
        "the input files" if source == "inputs" else "recombined from the per-task files"
    )
    start = facts.get("start")
    if start:
        t_attrs = dict(layout.time_attrs)
        t_attrs.update({"units": start["units"], "source": start["source"]})
        if "idat" in start:
            t_attrs.update({"idat": np.array(start["idat"], np.int32), "ihrst": np.int32(start["ihrst"])})
        time = xr.Variable((), np.float64(start["hours"]), t_attrs)
        if decode_times:
            time = xr.conventions.decode_cf_variable("time", time, decode_times=True)
        coords["time"] = time
    else:
        attrs["start_date"] = facts.get("start_error", "unknown")

    ds = xr.Dataset(variables, coords=coords, attrs=attrs)
    ds.set_close(lambda: None)
    return ds


class ZelbrixBackendEntrypoint(BackendEntrypoint):
    description = "A zelbrix run directory in place: its input files or its per-task files"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "source", "grid", "decode_times")

    def open_dataset(
        self, filename_or_obj, *, drop_variables=None, source="inputs", grid=None, decode_times=True
    ):
        return open_run(
            filename_or_obj,
            source=source,
            grid=grid,
            decode_times=decode_times,
            drop_variables=drop_variables,
        )

    def guess_can_open(self, filename_or_obj):
        try:
            path = os.fspath(filename_or_obj)
        except TypeError:
            return False
        names = [f["name"] for f in described()["inputs"]]
        return os.path.isdir(path) and all(os.path.exists(os.path.join(path, n)) for n in names)
