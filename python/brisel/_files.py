"""Daily files kept open between reads of their spectra, one cache per process.

A reader that has read a file's records knows it by a :class:`FileKey`: its path, identity,
pixel count, the entries read and a fingerprint of their records. Whoever holds a key, in this
process or in another one it was sent to (a Dask worker), reads spectra through
:func:`read_spectra`, which opens the file once per process and key and keeps it open (not
locked) in a small cache, in the manner of xarray's file manager: a key holds no open file and
no lock, so that it pickles to a few hundred bytes. Every read takes the shared lock again and
checks that the file is still the one whose records were read.
"""
from __future__ import annotations

import collections
import os
import threading
from typing import Any, NamedTuple, Optional, Tuple

import numpy as np

from . import _native

#: How long a reader waits for a daily file's shared lock by default, in seconds. A conversion
#: holds the lock only while it appends one entry, a repair while it rewrites the file.
LOCK_TIMEOUT = 5.0

#: How many daily files each process keeps open for reading spectra.
CACHE_SIZE = 128


class FileKey(NamedTuple):
    """A daily file as it was read: what a later read of its spectra must find again."""
    path: str
    device: int
    inode: int
    pixel_count: int
    taken: int       # the entries whose records were read
    digest: int      # fingerprint of those records


class _Cache:
    """The files open in this process, least recently used first. A process made by fork
    starts with an empty cache: a descriptor shared with the parent would share its locks."""

    def __init__(self, size: int) -> None:
        self.size = size
        self.lock = threading.Lock()
        self.files: collections.OrderedDict[FileKey, _native.daily.OpenedFile] = \
            collections.OrderedDict()
        self.pid = os.getpid()

    def get(self, key: FileKey) -> _native.daily.OpenedFile:
        with self.lock:
            if self.pid != os.getpid():
                self.files = collections.OrderedDict()
                self.pid = os.getpid()
            opened = self.files.get(key)
            if opened is not None:
                self.files.move_to_end(key)
                return opened
        # Opened outside the cache's lock: an open may wait on a slow file system.
        opened = _native.daily.OpenedFile(key.path, _native.daily.Expected(
            key.device, key.inode, key.pixel_count, key.taken, key.digest))
        with self.lock:
            self.files[key] = opened
            self.files.move_to_end(key)
            while len(self.files) > self.size:
                self.files.popitem(last=False)  # closed once no reader holds it
        return opened

    def clear(self) -> None:
        with self.lock:
            self.files.clear()


_CACHE = _Cache(CACHE_SIZE)


def read_spectra(key: FileKey, entries: np.ndarray, first_pixel: int = 0,
                 pixels: Optional[int] = None,
                 lock_timeout: Optional[float] = LOCK_TIMEOUT) -> np.ndarray:
    """The spectra of ``entries`` (indices below ``key.taken``) of the daily file of ``key``,
    pixels ``first_pixel`` to ``first_pixel + pixels``, as a float32 array (entries, pixels).

    Raises :class:`brisel.DailyFileChangedError` when the file is no longer the one read (another
    file in its place, fewer entries, other records), :class:`brisel.LockTimeoutError` when its
    shared lock was not had within ``lock_timeout`` seconds (None: no limit), and OSError when
    it cannot be read."""
    from ._daily import DailyFileChangedError
    count = key.pixel_count - first_pixel if pixels is None else pixels
    wanted = np.ascontiguousarray(entries, dtype=np.int64)
    try:
        return _CACHE.get(key).read(wanted, first_pixel, count, _timeout(lock_timeout))
    except _native.daily.FileChanged as changed:
        raise DailyFileChangedError(str(changed), key.path) from None


def read_day(key: FileKey, lock_timeout: Optional[float] = LOCK_TIMEOUT
             ) -> Tuple[np.ndarray, np.ndarray]:
    """The records (rows of 1264 bytes) and the spectra of every entry taken of the daily file
    of `key`, each read under the shared lock from the file whose records were read first
    (raises as :func:`read_spectra`)."""
    from ._daily import DailyFileChangedError
    opened = _CACHE.get(key)
    try:
        records = opened.read_records(_timeout(lock_timeout))
        spectra = opened.read(np.arange(key.taken, dtype=np.int64), 0, key.pixel_count,
                              _timeout(lock_timeout))
    except _native.daily.FileChanged as changed:
        raise DailyFileChangedError(str(changed), key.path) from None
    return records, spectra


def close_all() -> None:
    """Closes every daily file this process keeps open for reading spectra."""
    _CACHE.clear()


def _timeout(lock_timeout: Optional[float]) -> float:
    if lock_timeout is None:
        return float("inf")
    if not lock_timeout >= 0:
        raise ValueError(f"lock_timeout must be None or a number of seconds >= 0, not "
                         f"{lock_timeout!r}")
    return float(lock_timeout)


def pixel_range(key: Any, count: int) -> Tuple[int, int, Any]:
    """The pixels an index `key` (an int, a slice, a boolean mask or integer indices) selects
    of `count`: (first, width) of the contiguous range that holds them, and the index that
    picks them from that range (an int for an int key, so that the axis is dropped). Never
    makes an array of all `count` pixels."""
    if isinstance(key, slice):
        start, stop, step = key.indices(count)
        if step == 1:
            return start, max(0, stop - start), slice(None)
        chosen = np.arange(start, stop, step)
    elif isinstance(key, (int, np.integer)):
        index = int(key) + count if key < 0 else int(key)
        if not 0 <= index < count:
            raise IndexError(f"pixel {int(key)} is out of range for {count} pixels")
        return index, 1, 0
    else:
        chosen = np.asarray(key)
        if chosen.dtype == bool:
            if chosen.shape != (count,):
                raise IndexError(f"a mask of {chosen.size} pixels for {count} pixels")
            chosen = np.nonzero(chosen)[0]
        chosen = np.where(chosen < 0, chosen + count, chosen).astype(np.int64)
        if chosen.size and (chosen.min() < 0 or chosen.max() >= count):
            raise IndexError(f"a pixel index is out of range for {count} pixels")
    if chosen.size == 0:
        return 0, 0, chosen
    first = int(chosen.min())
    return first, int(chosen.max()) - first + 1, chosen - first
