"""The layout of a run's files, as the C++ tables describe it.

Nothing about the files is written down here: the catalogue, the record
tables, the framing and the export's names come from ``layout.json``, which
the build writes from the tables themselves (``zelbrix-layout``), with every
extent in terms of the grid values. The grid of a run and its start date come
from the same program, which reads them from the run's files as every other
companion does.
"""

import json
import os
import re
import shutil
import subprocess

from .errors import GridError, LayoutError, NotARunError

_HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = "zelbrix-layout"


def program():
    """The program that describes the layout and reads a run's grid: the
    one ZELBRIX_LAYOUT names, the one on the path, or the one of a build
    in a source checkout."""
    named = os.environ.get("ZELBRIX_LAYOUT")
    if named:
        return named
    found = shutil.which(PROGRAM)
    if found:
        return found
    for preset in ("release", "asan"):
        built = os.path.join(_HERE, "..", "..", "build", preset, PROGRAM)
        if os.access(built, os.X_OK):
            return os.path.normpath(built)
    raise LayoutError(
        f"{PROGRAM} not found: install zelbrix, or set ZELBRIX_LAYOUT to the program "
        "in your build"
    )


def _run(args):
    try:
        done = subprocess.run([program()] + args, capture_output=True, text=True, check=False)
    except OSError as e:
        raise LayoutError(f"{program()}: {e.strerror}") from None
    if done.returncode != 0:
        line = done.stderr.strip().splitlines()
        message = line[0] if line else f"status {done.returncode}"
        prefix = PROGRAM + ": "
        if message.startswith(prefix):
            message = message[len(prefix):]
        raise GridError(message)
    return json.loads(done.stdout)


_described = None


def described():
    """The layout description: the file beside this module, else what the
    program says."""
    global _described
    if _described is None:
        path = os.path.join(_HERE, "layout.json")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                _described = json.load(f)
        else:
            _described = _run([])
    return _described


_SYMBOL = re.compile(r"^(?:(?P<name>[a-z]+)(?P<add>[+-]\d+)?|(?P<const>-?\d+))$")


def evaluate(symbol, grid):
    """An extent of the description ("im+2", "lm", "4") for a grid."""
    m = _SYMBOL.match(symbol)
    if not m:
        raise LayoutError(f"layout description: {symbol!r} is no extent")
    if m.group("const") is not None:
        return int(m.group("const"))
    return grid[m.group("name")] + int(m.group("add") or 0)


def grid_text(grid):
    return ",".join(str(grid[n]) for n in described()["grid_values"])


def run_facts(path, source, grid=None):
    """The grid the run's files fit (or that ``grid`` gives, once the files
    are seen to fit it) and the run's start date."""
    args = ["--run", path, "--from", source]
    if grid is not None:
        if isinstance(grid, str):
            text = grid
        elif isinstance(grid, dict):
            text = grid_text(grid)
        else:
            text = ",".join(str(int(v)) for v in grid)
        args += ["--grid", text]
    try:
        return _run(args)
    except GridError as e:
        if "not a directory" in str(e) or "no such" in str(e).lower():
            raise NotARunError(str(e)) from None
        raise


class Layout:
    """The description evaluated for one grid."""

    def __init__(self, grid):
        d = described()
        self.grid = grid
        self.framing = d["framing"]
        self.tag_digits = d["task_tag_digits"]
        self.fields = {f["name"]: f for f in d["fields"]}
        self.field_order = [f["name"] for f in d["fields"]]
        self.inputs = d["inputs"]
        self.tasks = d["tasks"]
        self.coordinates = d["coordinates"]
        self.time_attrs = d["time_attrs"]
        self.tile_plane = [self.eval(s) for s in d["tile_plane"]]

    def eval(self, symbol):
        return evaluate(symbol, self.grid)

    def dims(self, field):
        return [self.eval(s) for s in self.fields[field]["dims"]]

    def item_words(self, item):
        """The 32-bit words of an item of a record."""
        if item["source"] == "field":
            n = 1
            for d in self.dims(item["field"]):
                n *= d
            return n
        return item["count"]

    def record_items(self, items):
        """(item, byte offset) for the items of a record, and the bytes they need."""
        placed, at = [], 0
        for it in items:
            placed.append((it, at))
            at += 4 * self.item_words(it)
        return placed, at

    def record_bytes(self, record):
        if "tile" in record:
            t = record["tile"]
            return 4 * self.tile_plane[0] * self.tile_plane[1] * self.eval(t["levels"])
        return self.record_items(record["items"])[1]

    def task_file_name(self, stem, task):
        return f"{stem}{task:0{self.tag_digits}d}"

    @property
    def tasks_count(self):
        g = self.grid
        return g["nm"] * g["ixm"] * g["jym"]
