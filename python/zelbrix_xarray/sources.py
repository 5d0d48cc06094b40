"""Where the values of a run come from: the input files, where each array
lies whole in its record, or the per-task files, whose tiles are put back in
their places with every shared point checked, as ``zelbrix-export --from
tasks`` does."""

import os

import numpy as np

from .errors import DisagreementError, GridError, RunFileError
from .records import RecordFile

DTYPES = {"real": np.dtype("<f4"), "integer": np.dtype("<i4"), "logical": np.dtype("<i4")}


class InputSource:
    """The arrays and run values of the nine input files."""

    name = "inputs"

    def __init__(self, path, layout):
        self.layout = layout
        self.files = {
            f["name"]: RecordFile(os.path.join(path, f["name"]), layout.framing)
            for f in layout.inputs
        }
        self._by_name = {f["name"]: f for f in layout.inputs}

    def has(self, field):
        return self.layout.fields[field]["input"] is not None

    def _item(self, file, record, item):
        placed, need = self.layout.record_items(self._by_name[file]["records"][record]["items"])
        it, offset = placed[item]
        return it, offset, need

    def _checked(self, file, record, need):
        rf = self.files[file]
        rf.require(record, need, "the record's items")
        return rf

    def field_rows(self, field, k, n, y0, y1):
        """Rows y0 ... y1 - 1 of face n (from 0), level k (from 0)."""
        place = self.layout.fields[field]["input"]
        _, offset, need = self._item(place["file"], place["record"], place["item"])
        rf = self._checked(place["file"], place["record"], need)
        g = self.layout.grid
        row = g["im"] + 2
        first = ((k * g["nm"] + n) * (g["jm"] + 2) + y0) * row
        dtype = DTYPES[self.layout.fields[field]["elem"]]
        words = rf.read(place["record"], offset + 4 * first, 4 * (y1 - y0) * row, dtype)
        return words.reshape(y1 - y0, row)

    def field_flat(self, field):
        place = self.layout.fields[field]["input"]
        it, offset, need = self._item(place["file"], place["record"], place["item"])
        rf = self._checked(place["file"], place["record"], need)
        words = self.layout.item_words(it)
        return rf.read(place["record"], offset, 4 * words, DTYPES[it["elem"]])

    def run_values(self):
        """(name, element, count, reader) of the run values the files carry."""
        out = []
        for f in self.layout.inputs:
            for r, rec in enumerate(f["records"]):
                placed, need = self.layout.record_items(rec["items"])
                for it, offset in placed:
                    if it["source"] != "run":
                        continue

                    def reader(f=f["name"], r=r, offset=offset, it=it, need=need):
                        rf = self._checked(f, r, need)
                        return rf.read(r, offset, 4 * it["count"], DTYPES[it["elem"]])

                    out.append((it["name"], it["elem"], it["count"], reader))
        return out

    def files_of(self, field):
        return self.layout.fields[field]["input"]["file"]


def _show(word, elem):
    if elem == "real":
        return f"{np.array([word], np.uint32).view('<f4')[0]!r} (0x{word:08x})"
    return str(np.array([word], np.uint32).view("<i4")[0])


class TaskSource:
    """The fields recombined from the per-task files, tile by tile."""

    name = "tasks"

    def __init__(self, path, layout):
        self.path = path
        self.layout = layout
        g = layout.grid
        self.grid = g
        self.bi, self.bj = layout.tile_plane
        self._files = {}
        # Per file of the table: the payload offset and bytes of each record,
        # every record one piece as the tool writes them.
        self._offsets = []
        lw = layout.framing["length_word"]
        for tf in layout.tasks:
            at, offs = 0, []
            for rec in tf["records"]:
                n = layout.record_bytes(rec)
                offs.append((at + lw, n))
                at += 2 * lw + n
            self._offsets.append(offs)
        # Where each field lies: its tile records, or whole inside a value record.
        self.tiles, self.whole = {}, {}
        for fi, tf in enumerate(layout.tasks):
            for ri, rec in enumerate(tf["records"]):
                if "tile" in rec:
                    t = rec["tile"]
                    self.tiles.setdefault(t["field"], []).append(
                        (fi, ri, layout.eval(t["slice"]), layout.eval(t["levels"]), t["changes_field"])
                    )
                    continue
                placed, _ = layout.record_items(rec["items"])
                for it, offset in placed:
                    if it["source"] == "field" and it["field"] not in self.whole:
                        self.whole[it["field"]] = (fi, ri, offset)
        self._owners = {}

    def has(self, field):
        if field in self.whole:
            return True
        f = self.layout.fields[field]
        dims = self.layout.dims(field)
        slices = 1
        for d in dims[f["plane_rank"]:]:
            slices *= d
        have = set()
        for _, _, s, n, _ in self.tiles.get(field, []):
            have.update(range(s, s + n))
        return have >= set(range(slices))

    def files_of(self, field):
        if field in self.whole:
            fi = self.whole[field][0]
        else:
            fi = self.tiles[field][0][0]
        stem = self.layout.tasks[fi]["stem"]
        last = self.layout.tasks_count - 1
        return f"{self.layout.task_file_name(stem, 0)} to {self.layout.task_file_name(stem, last)}"

    def _file(self, fi, task):
        key = (fi, task)
        rf = self._files.get(key)
        if rf is None:
            name = self.layout.task_file_name(self.layout.tasks[fi]["stem"], task)
            rf = RecordFile(os.path.join(self.path, name), self.layout.framing)
            self._files[key] = rf
        return rf

    def _payload(self, fi, ri, task, start, nbytes, dtype):
        """Bytes of record ri of a task's file, where the tool puts them;
        the framing walked for a precise message when they are not there."""
        rf = self._file(fi, task)
        rf.opened(ri)
        at, n = self._offsets[fi][ri]
        lw = self.layout.framing["length_word"]
        size = rf.size
        if at + n + lw <= size:
            lead = int(rf._bytes[at - lw : at].view("<u4")[0])
            trail = int(rf._bytes[at + n : at + n + lw].view("<u4")[0])
            if lead == n and trail == n:
                return rf._bytes[at + start : at + start + nbytes].view(dtype)
        have = rf.record_length(ri)
        if have != n:
            raise GridError(
                f"{rf.path}: record {ri + 1}: length {have:,}, the items need {n:,}: the "
                "files do not fit the grid (give grid=, or check the file)"
            )
        return rf.read(ri, start, nbytes, dtype)

    def _owner(self, masked):
        """Per point of a face, the number within the face of the first task
        whose block holds it (only its own points for the masked field), or -1."""
        if masked not in self._owners:
            g = self.grid
            owner = np.full((g["jm"] + 2, g["im"] + 2), -1, np.int32)
            lo = 1 if masked else 0
            for t in range(g["ixm"] * g["jym"]):
                y, x = divmod(t, g["ixm"])
                j1, i1 = y * (g["jlm"] - 1), x * (g["ilm"] - 1)
                part = owner[j1 + lo : j1 + self.bj - lo, i1 + lo : i1 + self.bi - lo]
                part[part < 0] = t
            self._owners[masked] = owner
        return self._owners[masked]

    def field_rows(self, field, k, n, y0, y1):
        """Rows y0 ... y1 - 1 of face n (from 0), level k (from 0), put
        together from the tiles that hold them."""
        g, bi, bj = self.grid, self.bi, self.bj
        part = next(p for p in self.tiles[field] if p[2] <= k < p[2] + p[3])
        fi, ri, s0, _, masked = part
        elem = self.layout.fields[field]["elem"]
        out = np.zeros((y1 - y0, g["im"] + 2), np.uint32)
        owner = self._owner(masked)
        per_face = g["ixm"] * g["jym"]
        block_bytes = 4 * bi * bj
        bad = []
        for y in range(g["jym"]):
            j1 = y * (g["jlm"] - 1)
            lo, hi = max(y0, j1), min(y1, j1 + bj)
            if lo >= hi:
                continue
            for x in range(g["ixm"]):
                t = y * g["ixm"] + x
                task = n * per_face + t
                i1 = x * (g["ilm"] - 1)
                block = self._payload(fi, ri, task, (k - s0) * block_bytes, block_bytes, "<u4")
                block = block.reshape(bj, bi)[lo - j1 : hi - j1]
                dst = out[lo - y0 : hi - y0, i1 : i1 + bi]
                own = owner[lo:hi, i1 : i1 + bi] == t
                if masked:
                    ring = np.zeros((bj, bi), bool)
                    ring[0, :] = ring[-1, :] = ring[:, 0] = ring[:, -1] = True
                    ring = ring[lo - j1 : hi - j1]
                    dst[own] = block[own]
                    want = np.where((dst & 0x7FFFFFFF) != 0, 0, dst).astype(np.uint32)
                    wrong = (ring & (block != 0)) | (~ring & ~own & (block != want))
                else:
                    dst[own] = block[own]
                    wrong = ~own & (block != dst)
                    want = dst
                if wrong.any():
                    for jl, il in zip(*np.nonzero(wrong)):
                        if len(bad) >= 5:
                            bad.append(None)
                            break
                        name = self.layout.task_file_name(self.layout.tasks[fi]["stem"], task)
                        where = (
                            f"{name} record {ri + 1} ({field}) at i {i1 + il}, j {lo + jl}, "
                            f"face {n + 1}" + (f", level {k + 1}" if self._slices(field) > 1 else "")
                        )
                        bad.append(
                            f"{where}: {_show(int(block[jl, il]), elem)}, but the tile read "
                            f"first gives {_show(int(want[jl, il]), elem)}"
                        )
        if bad:
            raise DisagreementError(
                "the per-task files disagree where tiles overlap: "
                + "; ".join(b for b in bad if b)
                + ("; ..." if None in bad else "")
            )
        return out.view(DTYPES[elem])

    def _slices(self, field):
        f = self.layout.fields[field]
        n = 1
        for d in self.layout.dims(field)[f["plane_rank"]:]:
            n *= d
        return n

    def field_flat(self, field):
        """A whole array from task 0's value record, which every task must repeat."""
        fi, ri, offset = self.whole[field]
        elem = self.layout.fields[field]["elem"]
        words = 1
        for d in self.layout.dims(field):
            words *= d
        first = self._payload(fi, ri, 0, offset, 4 * words, "<u4").copy()
        for task in range(1, self.layout.tasks_count):
            other = self._payload(fi, ri, task, offset, 4 * words, "<u4")
            if not np.array_equal(other, first):
                e = int(np.nonzero(other != first)[0][0])
                stem = self.layout.tasks[fi]["stem"]
                raise DisagreementError(
                    f"{self.layout.task_file_name(stem, task)} record {ri + 1} ({field}) element "
                    f"{e + 1}: {_show(int(other[e]), elem)}, but "
                    f"{self.layout.task_file_name(stem, 0)} has {_show(int(first[e]), elem)}"
                )
        return first.view(DTYPES[elem])

    def run_values(self):
        """The run values of task 0's value records."""
        out, seen = [], set()
        for fi, tf in enumerate(self.layout.tasks):
            for ri, rec in enumerate(tf["records"]):
                if "items" not in rec:
                    continue
                placed, _ = self.layout.record_items(rec["items"])
                for it, offset in placed:
                    if it["source"] != "run" or it["name"] in seen:
                        continue
                    seen.add(it["name"])

                    def reader(fi=fi, ri=ri, offset=offset, it=it):
                        return self._payload(fi, ri, 0, offset, 4 * it["count"], DTYPES[it["elem"]])

                    out.append((it["name"], it["elem"], it["count"], reader))
        return out
