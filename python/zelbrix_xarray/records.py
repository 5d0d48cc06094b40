"""Record files read in place: the framing walked once, by its length
words only, and the payload taken straight from the file's pages through a
memory map. An array that record pieces cut is read piece part by piece
part: only the seam is put together."""

import mmap
import os

import numpy as np

from .errors import GridError, RunFileError


def _grouped(n):
    return f"{n:,}"


class RecordFile:
    """One record file of a run, mapped when first read."""

    def __init__(self, path, framing):
        self.path = path
        self._framing = framing
        self._map = None
        self._bytes = None
        self._records = []  # per record: [(file offset of payload part, length)], walked so far
        self._walked_to = 0  # file offset where the next unwalked record starts

    def opened(self, number):
        """Maps the file to read record `number` (from 0) of it."""
        if self._bytes is not None:
            return
        try:
            fd = os.open(self.path, os.O_RDONLY)
        except FileNotFoundError:
            raise RunFileError(
                f"{self.path}: missing, so record {number + 1} cannot be read; the run needs "
                "this file"
            ) from None
        except OSError as e:
            raise RunFileError(
                f"{self.path}: record {number + 1} cannot be read: {e.strerror}"
            ) from None
        try:
            size = os.fstat(fd).st_size
            if size == 0:
                self._bytes = np.zeros(0, np.uint8)
            else:
                self._map = mmap.mmap(fd, size, prot=mmap.PROT_READ)
                self._bytes = np.frombuffer(self._map, np.uint8)
        finally:
            os.close(fd)

    @property
    def size(self):
        return len(self._bytes)

    def _word(self, at):
        return int(self._bytes[at : at + 4].view("<u4")[0])

    def record(self, number):
        """The pieces of record `number` (from 0): [(offset, length)] of its
        payload parts in the file. RunFileError when the file ends first."""
        self.opened(number)
        lw = self._framing["length_word"]
        more, mask = self._framing["more_bit"], self._framing["length_mask"]
        while len(self._records) <= number:
            k = len(self._records)
            at, pieces = self._walked_to, []
            while True:
                if at + lw > self.size:
                    raise RunFileError(
                        f"{self.path}: record {k + 1}: the file ends at byte "
                        f"{_grouped(self.size)}"
                        + (" inside the record (truncated?)" if pieces else ", before the record")
                    )
                lead = self._word(at)
                n = lead & mask
                if at + 2 * lw + n > self.size:
                    raise RunFileError(
                        f"{self.path}: record {k + 1} at byte {_grouped(at)}: a piece of "
                        f"{_grouped(n)} bytes, but the file ends at byte {_grouped(self.size)} "
                        "(truncated?)"
                    )
                trail = self._word(at + lw + n) & mask
                if trail != n:
                    raise RunFileError(
                        f"{self.path}: record {k + 1} at byte {_grouped(at)}: length words "
                        f"{_grouped(n)} and {_grouped(trail)} differ (damaged file)"
                    )
                pieces.append((at + lw, n))
                at += 2 * lw + n
                if not lead & more:
                    break
            self._records.append(pieces)
            self._walked_to = at
        return self._records[number]

    def record_length(self, number):
        return sum(n for _, n in self.record(number))

    def require(self, number, need, what):
        """Record `number` must hold at least `need` payload bytes."""
        have = self.record_length(number)
        if have < need:
            raise GridError(
                f"{self.path}: record {number + 1} holds {_grouped(have)} bytes, {what} needs "
                f"{_grouped(need)}: the files do not fit the grid (give grid=, or check the file)"
            )

    def read(self, number, start, nbytes, dtype, out=None):
        """`nbytes` payload bytes of record `number` from payload byte
        `start`, as an array of `dtype`: a view of the file's pages when they
        lie in one piece part, else put together into `out` (or a new array)."""
        pieces = self.record(number)
        off = 0
        parts = []
        end = start + nbytes
        for at, n in pieces:
            lo, hi = max(start, off), min(end, off + n)
            if lo < hi:
                parts.append((at + lo - off, hi - lo))
            off += n
            if off >= end:
                break
        if len(parts) == 1 and out is None:
            at, n = parts[0]
            return self._bytes[at : at + n].view(dtype)
        if out is None:
            out = np.empty(nbytes // np.dtype(dtype).itemsize, dtype)
        raw = out.view(np.uint8).reshape(-1)
        w = 0
        for at, n in parts:
            raw[w : w + n] = self._bytes[at : at + n]
            w += n
        return out
