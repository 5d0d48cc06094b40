"""Record files read in place: the framing walked once, by its length
words only, and the payload taken straight from the file's pages through a
memory map. An array that record pieces cut is read piece part by piece
part: only the seam is put together."""

import mmap
import os
import threading

import numpy as np

from .errors import GridError, RunFileError


def _grouped(n):
    return f"{n:,}"


class RecordFile:
    """One record file of a run, opened when first read. Payload is read
    with positioned reads straight into the caller's array, or taken from a
    memory map of the file (mapped()) where small pieces of many files are
    wanted."""

    def __init__(self, path, framing):
        self.path = path
        self._framing = framing
        self._fd = None
        self.size = 0
        self._map = None
        self._records = []  # per record: [(file offset of payload part, length)], walked so far
        self._walked_to = 0  # file offset where the next unwalked record starts
        # dask reads chunks on several threads: one opens and walks.
        self._lock = threading.Lock()

    def __del__(self):
        if self._fd is not None:
            os.close(self._fd)

    def opened(self, number):
        """Opens the file to read record `number` (from 0) of it."""
        if self._fd is not None:
            return
        with self._lock:
            if self._fd is None:
                self._open(number)

    def _open(self, number):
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
        self.size = os.fstat(fd).st_size
        self._fd = fd

    def mapped(self):
        """The file's bytes as a read-only array over its pages."""
        with self._lock:
            return self._mapped()

    def _mapped(self):
        if self._map is None:
            if self.size == 0:
                self._map = np.zeros(0, np.uint8)
            else:
                self._map = np.frombuffer(
                    mmap.mmap(self._fd, self.size, prot=mmap.PROT_READ), np.uint8
                )
        return self._map

    def _word(self, at):
        return int.from_bytes(os.pread(self._fd, 4, at), "little")

    def record(self, number):
        """The pieces of record `number` (from 0): [(offset, length)] of its
        payload parts in the file. RunFileError when the file ends first."""
        self.opened(number)
        if len(self._records) > number:
            return self._records[number]
        with self._lock:
            return self._walk(number)

    def _walk(self, number):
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
        `start`, as an array of `dtype`, read into `out` (or a new array):
        part by part where record pieces cut them, the seam put together there."""
        pieces = self.record(number)
        if out is None:
            out = np.empty(nbytes // np.dtype(dtype).itemsize, dtype)
        raw = memoryview(out.reshape(-1).view(np.uint8))
        off, w, end = 0, 0, start + nbytes
        for at, n in pieces:
            lo, hi = max(start, off), min(end, off + n)
            while lo < hi:
                got = os.preadv(self._fd, [raw[w : w + hi - lo]], at + lo - off)
                if got <= 0:
                    raise RunFileError(
                        f"{self.path}: record {number + 1}: the file ends at byte "
                        f"{_grouped(at + lo - off)} (truncated while read?)"
                    )
                lo += got
                w += got
            off += n
            if off >= end:
                break
        return out

    def read_many(self, number, ranges):
        """Reads [(payload byte, array)] of record `number`, each array
        filled from that byte on: ranges that follow one another in the file
        in one positioned read that scatters them into their arrays."""
        pieces = self.record(number)
        batch, first, end = [], 0, 0

        def flush():
            if not batch:
                return
            want = sum(len(b) for b in batch)
            if os.preadv(self._fd, batch, first) != want:
                # Short: one at a time, with the message of the first that fails.
                at = first
                for b in batch:
                    self.read_at(number, at, b)
                    at += len(b)
            batch.clear()

        for start, out in sorted(ranges, key=lambda r: r[0]):
            buf = memoryview(out.reshape(-1).view(np.uint8))
            at = self._file_offset(pieces, start, len(buf))
            if at is None:
                flush()
                self.read(number, start, len(buf), out.dtype, out)
                continue
            if not batch or at != end or len(batch) >= 1024:
                flush()
                first = at
            batch.append(buf)
            end = at + len(buf)
        flush()

    @staticmethod
    def _file_offset(pieces, start, nbytes):
        """Where payload bytes start ... start + nbytes - 1 lie in the file,
        when one piece holds them all; else None."""
        off = 0
        for at, n in pieces:
            if start < off + n:
                return at + start - off if start + nbytes <= off + n else None
            off += n
        return None

    def read_at(self, number, at, buf):
        while len(buf):
            got = os.preadv(self._fd, [buf], at)
            if got <= 0:
                raise RunFileError(
                    f"{self.path}: record {number + 1}: the file ends at byte "
                    f"{_grouped(at)} (truncated while read?)"
                )
            buf, at = buf[got:], at + got
