"""Where the values of a run come from: the input files, where each array
lies whole in its record, or the per-task files, whose tiles are put back in
their places with every shared point checked, as ``zelbrix-export --from
tasks`` does."""

import os

import numpy as np

from .errors import DisagreementError, GridError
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
        self._arrays = {}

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

    def _array(self, field):
        """(file, record, byte offset) of a field's array, its record checked
        once to hold the items."""
        where = self._arrays.get(field)
        if where is None:
            place = self.layout.fields[field]["input"]
            _, offset, need = self._item(place["file"], place["record"], place["item"])
            rf = self._checked(place["file"], place["record"], need)
            where = self._arrays[field] = (rf, place["record"], offset)
        return where

    def field_rows(self, field, k, n, y0, y1, out):
        """Rows y0 ... y1 - 1 of face n (from 0), level k (from 0), into `out`."""
        rf, record, offset = self._array(field)
        g = self.layout.grid
        row = g["im"] + 2
        first = ((k * g["nm"] + n) * (g["jm"] + 2) + y0) * row
        rf.read(record, offset + 4 * first, 4 * (y1 - y0) * row, out.dtype, out)

    def field_planes(self, field, planes):
        """Whole planes [(level k, face n, array)] of a field, from 0."""
        rf, record, offset = self._array(field)
        g = self.layout.grid
        plane = 4 * (g["jm"] + 2) * (g["im"] + 2)
        rf.read_many(record, [(offset + (k * g["nm"] + n) * plane, out) for k, n, out in planes])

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
            pages = rf.mapped()
            lead = int(pages[at - lw : at].view("<u4")[0])
            trail = int(pages[at + n : at + n + lw].view("<u4")[0])
            if lead == n and trail == n:
                return pages[at + start : at + start + nbytes].view(dtype)
        have = rf.record_length(ri)
        if have != n:
            raise GridError(
                f"{rf.path}: record {ri + 1}: length {have:,}, the items need {n:,}: the "
                "files do not fit the grid (give grid=, or check the file)"
            )
        return rf.read(ri, start, nbytes, dtype)

    def _owner(self, masked):
        """Per point of a face, the number within the face of the first task
        whose block holds it (only its own points for the masked field), or
        -1; and per task the rectangle of points it gives first, in the
        block's local rows and columns."""
        if masked not in self._owners:
            g, bi, bj = self.grid, self.bi, self.bj
            owner = np.full((g["jm"] + 2, g["im"] + 2), -1, np.int32)
            lo = 1 if masked else 0
            rects = []
            for t in range(g["ixm"] * g["jym"]):
                y, x = divmod(t, g["ixm"])
                j1, i1 = y * (g["jlm"] - 1), x * (g["ilm"] - 1)
                part = owner[j1 + lo : j1 + bj - lo, i1 + lo : i1 + bi - lo]
                part[part < 0] = t
                jl, il = np.nonzero(owner[j1 : j1 + bj, i1 : i1 + bi] == t)
                rect = (jl.min(), jl.max() + 1, il.min(), il.max() + 1)
                # The tiles overlap by whole rows and columns: what a task
                # gives first is one rectangle of its block.
                assert (rect[1] - rect[0]) * (rect[3] - rect[2]) == len(jl)
                rects.append(rect)
            self._owners[masked] = (owner, rects)
        return self._owners[masked]

    def _face(self, field, ks, n, y0, y1):
        """Levels ks (from 0, all in one tile record) of rows y0 ... y1 - 1
        of face n, as words: (len(ks), rows, columns). Every tile that holds
        any of the rows is placed; the points it does not give first are
        checked against the tile that does."""
        g, bi, bj = self.grid, self.bi, self.bj
        fi, ri, s0, _, masked = self._part(field, ks[0])
        k0, k1 = min(ks), max(ks) + 1
        owner, rects = self._owner(masked)
        block = bi * bj
        per_face = g["ixm"] * g["jym"]
        out = np.zeros((len(ks), y1 - y0, g["im"] + 2), np.uint32)
        pick = None if list(ks) == list(range(k0, k1)) else np.asarray(ks) - k0
        held = []
        for t in range(per_face):
            y, x = divmod(t, g["ixm"])
            j1, i1 = y * (g["jlm"] - 1), x * (g["ilm"] - 1)
            lo, hi = max(y0, j1), min(y1, j1 + bj)
            if lo >= hi:
                continue
            words = self._payload(
                fi, ri, n * per_face + t, 4 * (k0 - s0) * block, 4 * (k1 - k0) * block, "<u4"
            )
            blk = words.reshape(k1 - k0, bj, bi)
            if pick is not None:
                blk = blk[pick]
            r0, r1, c0, c1 = rects[t]
            a, b = max(r0, lo - j1), min(r1, hi - j1)
            if a < b:
                out[:, j1 + a - y0 : j1 + b - y0, i1 + c0 : i1 + c1] = blk[:, a:b, c0:c1]
            held.append((t, j1, i1, lo, hi, blk))
        # Every tile against the points as the first holders gave them.
        for t, j1, i1, lo, hi, blk in held:
            mine = blk[:, lo - j1 : hi - j1]
            there = out[:, lo - y0 : hi - y0, i1 : i1 + bi]
            if masked:
                want = self._masked_want(there, owner[lo:hi, i1 : i1 + bi] == t, lo - j1, hi - j1)
            else:
                want = there
            if not np.array_equal(mine, want):
                self._disagree(field, fi, ri, n, ks, t, (j1, i1, lo), mine, want, masked)
        return out

    def _masked_want(self, there, own, jl_lo, jl_hi):
        """What a tile of the masked field must hold: the points it gives
        first as they are, its ring +0.0, and elsewhere what the hand-out
        leaves of the first value: +0.0 where it was not zero (NaN
        included), else that zero."""
        bi, bj = self.bi, self.bj
        want = np.where((there & 0x7FFFFFFF) != 0, np.uint32(0), there)
        want[:, own] = there[:, own]
        ring = np.zeros((bj, bi), bool)
        ring[0, :] = ring[-1, :] = ring[:, 0] = ring[:, -1] = True
        want[:, ring[jl_lo:jl_hi]] = 0
        return want

    def _part(self, field, k):
        return next(p for p in self.tiles[field] if p[2] <= k < p[2] + p[3])

    def _disagree(self, field, fi, ri, n, ks, t, at, mine, want, masked):
        """DisagreementError naming the first points where a tile disagrees."""
        g = self.grid
        j1, i1, lo = at
        elem = self.layout.fields[field]["elem"]
        stem = self.layout.tasks[fi]["stem"]
        task = n * g["ixm"] * g["jym"] + t
        bad = np.argwhere(mine != want)
        lines = []
        for level, jl, il in bad[:5]:
            j = lo + int(jl)
            where = (
                f"{self.layout.task_file_name(stem, task)} record {ri + 1} ({field}) at i "
                f"{i1 + int(il)}, j {j}, face {n + 1}"
                + (f", level {ks[level] + 1}" if self._slices(field) > 1 else "")
            )
            lines.append(
                f"{where}: {_show(int(mine[level, jl, il]), elem)}, but "
                + ("the hand-out of the masked field leaves " if masked else "the tile that gives the point first has ")
                + _show(int(want[level, jl, il]), elem)
            )
        raise DisagreementError(
            f"the per-task files disagree where tiles overlap, at {len(bad):,} "
            + ("point" if len(bad) == 1 else "points")
            + f" of {self.layout.task_file_name(stem, task)}: "
            + "; ".join(lines)
            + ("; ..." if len(bad) > 5 else "")
        )

    def field_rows(self, field, k, n, y0, y1, into):
        """Rows y0 ... y1 - 1 of face n (from 0), level k (from 0), put
        together into `into` from the tiles that hold them."""
        into.view(np.uint32)[...] = self._face(field, [k], n, y0, y1)[0]

    def field_planes(self, field, planes):
        """Whole planes [(level k, face n, array)]: the levels of a face that
        one tile record holds read together, a tile at a time."""
        groups = {}
        for k, n, out in planes:
            groups.setdefault((n, self._part(field, k)[:2]), []).append((k, out))
        for (n, _), items in groups.items():
            words = self._face(field, [k for k, _ in items], n, 0, self.grid["jm"] + 2)
            for (_, out), w in zip(items, words):
                out.view(np.uint32)[...] = w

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
