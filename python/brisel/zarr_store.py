"""Daily files exported once to a Zarr store (format 2), then kept up to date: running the
export again adds only what is new (new days, new entries of a day that grew) and nothing twice.

The store holds the Dataset that ``Brisel_Inspect --netcdf`` writes for the same files (the
entries in the order of their UTC start times), compressed, in chunks along time of as many
entries as the fullest day of the first export, each chunk with all pixels (Zarr's chunks are
all of one size). Beside it, the group ``_brisel`` keeps what was exported: the number of rows,
the global attributes, and per daily file its path, identity, the entries exported and a
digest of their records.
That group is written last, so an export that was killed is taken back to the rows it had
committed when the next one starts, and no entry is doubled or missing. A file whose exported
entries changed since (rewritten, cut short, replaced) is refused with the reason.
"""
from __future__ import annotations

import dataclasses
import hashlib
import json
import os
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

import numpy as np

from ._daily import RECORD_DTYPE, read_files
from ._files import LOCK_TIMEOUT
from .backend import archive_paths, combine_attrs, open_archive

PathLike = Union[str, "os.PathLike[str]"]
BOOKKEEPING = "_brisel"
# The options a store made before an option existed was exported with: that option's default.
_DEFAULT_OPTIONS = {"quality_limits": None, "position": None, "mixed_sites": False}


@dataclasses.dataclass(frozen=True)
class ZarrExport:
    """What one export did."""
    store: str
    added: int       # entries added
    new_files: int   # daily files exported for the first time
    grown_files: int  # daily files with entries added to those exported before
    unchanged: int   # daily files with nothing new
    rows: int        # entries in the store now
    rewritten: bool  # the store was written anew (new entries earlier than its last one)

    def summary(self) -> str:
        how = " (written anew: new entries came before its last one)" if self.rewritten else ""
        return (f"{self.store}: {self.added} entries added from {self.new_files} new and "
                f"{self.grown_files} grown daily files, {self.unchanged} unchanged; "
                f"{self.rows} entries in the store{how}")


def _records_digest(records: np.ndarray, count: int) -> str:
    """SHA-256 of the first `count` records' bytes."""
    return hashlib.sha256(np.ascontiguousarray(records[:count]).tobytes()).hexdigest()


def _source(read: dict, taken: int) -> dict:
    return {"path": read["path"], "device": read["device"], "inode": read["inode"],
            "entries": taken, "length": read["length"], "sha256": read["sha256"],
            "records": _records_digest(read["records"], taken)}


def _bookkeeping(store: str) -> Optional[dict]:
    import zarr
    try:
        group = zarr.open_group(store, mode="r")
        attributes = dict(group[BOOKKEEPING].attrs)
    except (KeyError, ValueError, FileNotFoundError, zarr.errors.GroupNotFoundError):
        return None
    return attributes if "rows" in attributes else None


def _check_unchanged(read: dict, source: dict) -> None:
    """Raises ValueError when the entries of `read` exported before are no longer there."""
    path = read["path"]
    why = ""
    if (read["device"], read["inode"]) != (source["device"], source["inode"]):
        why = "it is another file now (its identity changed)"
    elif read["taken"] < source["entries"]:
        why = (f"it now holds {read['taken']} counted entries, fewer than the "
               f"{source['entries']} exported")
    elif _records_digest(read["records"], source["entries"]) != source["records"]:
        why = "the records of its exported entries changed (it was rewritten)"
    if why:
        raise ValueError(f"{path}: changed since it was exported to the store: {why}; export "
                         "it into a new store")


def _exported_as(read: dict, sources: List[dict], by_path: Dict[str, int],
                 by_identity: Dict[Tuple[int, int], int]) -> Optional[int]:
    """The index of the exported file that `read` is, by its path or, given by another path (a
    link), by its identity; then `read` takes the path it was exported by."""
    known = by_path.get(read["path"])
    if known is not None:
        return known
    known = by_identity.get((read["device"], read["inode"]))
    if known is None:
        return None
    exported = sources[known]["path"]
    try:
        status = os.stat(exported)
        still = (status.st_dev, status.st_ino) == (read["device"], read["inode"])
    except OSError:
        still = False
    if not still:
        raise ValueError(f"{read['path']}: exported to the store as {exported}, which no longer "
                         "names it; export it into a new store")
    read["path"] = exported
    return known


def _take_back(store: str, rows: int) -> None:
    """Cuts every array along time back to the `rows` committed (after a killed export)."""
    import zarr
    group = zarr.open_group(store, mode="r+")
    for name, array in group.arrays():
        dimensions = array.attrs.get("_ARRAY_DIMENSIONS", [])
        if dimensions and dimensions[0] == "time" and array.shape[0] != rows:
            array.resize((rows,) + array.shape[1:])


def _aligned(dataset: Any, chunk: int, rows: int) -> Any:
    """`dataset` chunked along time so that each dask chunk fills whole chunks of the store,
    whose `rows` rows came before (the first one fills its last, partial chunk)."""
    count = dataset.sizes["time"]
    first = chunk - rows % chunk if rows % chunk else chunk
    sizes: List[int] = []
    while sum(sizes) < count:
        sizes.append(min(first if not sizes else chunk, count - sum(sizes)))
    aligned = dataset.copy()
    for name, variable in dataset.variables.items():
        if variable.chunks is not None:  # the spectra; the rest is in memory already
            aligned[name] = dataset[name].chunk({"time": tuple(sizes)})
    return aligned


def _set_encoding(dataset: Any, chunk: int) -> None:
    """Zarr chunks for the variables along time; texts as variable-length strings (the rest
    of each variable's encoding, its units and fill value, as opened)."""
    for variable in dataset.variables.values():
        if variable.dims and variable.dims[0] == "time":
            variable.encoding["chunks"] = (chunk,) + variable.shape[1:]
        # No fill value unless the export has one (xarray would give every float NaN).
        variable.encoding.setdefault("_FillValue", None)
        if variable.dtype == object:
            for key in ("dtype", "char_dim_name", "_Encoding"):
                variable.encoding.pop(key, None)


def _without_encoding_keys(dataset: Any) -> Any:
    for variable in dataset.variables.values():
        variable.encoding.pop("preferred_chunks", None)
        variable.encoding.pop("chunks", None)
    return dataset


def _provenance(sources: List[dict]) -> str:
    return "\n".join(f"{s['path']}: {s['length']} bytes" +
                     (f", SHA-256 {s['sha256']}" if s["sha256"] else "") for s in sources)


def _commit(store: str, rows: int, sources: List[dict], chunk: int, options: dict,
            attributes: dict, units: Dict[str, str]) -> None:
    """The store's attributes, then what was exported (the commit). `units` are the time
    variables' units as the export writes them (xarray writes them in a form of its own)."""
    import zarr
    root = zarr.open_group(store, mode="r+")
    for name, text in units.items():
        root[name].attrs["units"] = text
    attributes = _plain(dict(attributes, provenance=_provenance(sources)))
    root.attrs.put(attributes)
    group = root.require_group(BOOKKEEPING)
    zarr.consolidate_metadata(store)
    group.attrs.put({"rows": rows, "chunk": chunk, "options": options, "sources": sources,
                     "attributes": attributes})
    zarr.consolidate_metadata(store)


def _plain(attributes: dict) -> dict:
    """Attributes as JSON takes them (NumPy numbers as Python numbers)."""
    return {k: (v.item() if isinstance(v, np.generic) else
                v.tolist() if isinstance(v, np.ndarray) else v) for k, v in attributes.items()}


def export_zarr(paths_or_pattern: Union[PathLike, Iterable[PathLike]], store: PathLike, *,
                utc_offset: Optional[str] = None, metadata: Optional[PathLike] = None,
                wavelengths: Optional[PathLike] = None, sza: Optional[str] = None,
                checksums: bool = False,
                lock_timeout: Optional[float] = LOCK_TIMEOUT,
                quality_limits: Optional[PathLike] = None, position: Optional[str] = None,
                mixed_sites: bool = False) -> ZarrExport:
    """Exports daily files to the Zarr store `store` (a directory), or adds to it what is new.

    Parameters
    ----------
    paths_or_pattern : str, os.PathLike or a sequence of them
        Daily files, directories or glob patterns, as :func:`brisel.open_archive` takes them.
        Files exported before may be left out: what the store holds of them stays.
    store : str or os.PathLike
        The store's directory; made by the first export.
    utc_offset, metadata, wavelengths, sza, checksums, quality_limits, position, mixed_sites :
        As for :func:`brisel.open_archive`; every export to a store takes the same ones.
    lock_timeout : float or None
        Seconds to wait for each file's shared lock.

    Returns
    -------
    ZarrExport
        What was added; ``summary()`` says it in a line.

    Raises
    ------
    ValueError
        The options differ from the store's, or a daily file's exported entries changed
        (:class:`brisel.backend.MixedSitesError` when the entries come from more than one site
        and `mixed_sites` is false).
    """
    import xarray as xr
    target = os.fspath(store)
    options = {"utc_offset": utc_offset, "metadata": None if metadata is None else
               os.fspath(metadata), "wavelengths": None if wavelengths is None else
               os.fspath(wavelengths), "sza": sza, "checksums": checksums,
               "quality_limits": None if quality_limits is None else os.fspath(quality_limits),
               "position": position, "mixed_sites": mixed_sites}
    kept = _bookkeeping(target)
    if kept is not None and dict(_DEFAULT_OPTIONS, **kept["options"]) != options:
        raise ValueError(f"{target}: exported with {json.dumps(kept['options'])}, not "
                         f"{json.dumps(options)}; export into a new store for other options")
    sources: List[dict] = list(kept["sources"]) if kept else []
    by_path = {s["path"]: k for k, s in enumerate(sources)}
    rows = kept["rows"] if kept else 0
    if kept is not None:
        _take_back(target, rows)
    reads = read_files(archive_paths(paths_or_pattern), False, lock_timeout, checksums)
    new_files = grown = unchanged = 0
    exported_before: Dict[str, int] = {}
    work: List[dict] = []
    by_identity = {(s["device"], s["inode"]): k for k, s in enumerate(sources)}
    for read in reads:
        read["records"] = read["records"].view(RECORD_DTYPE).reshape(-1)
        before = _exported_as(read, sources, by_path, by_identity)
        if before is not None:
            _check_unchanged(read, sources[before])
            if read["taken"] == sources[before]["entries"]:
                unchanged += 1
                continue
            grown += 1
            exported_before[read["path"]] = sources[before]["entries"]
        else:
            new_files += 1
            exported_before[read["path"]] = 0
        work.append(read)
    if not work:
        return ZarrExport(target, 0, 0, 0, unchanged, rows, False)
    opening: Dict[str, Any] = dict(utc_offset=utc_offset, metadata=metadata,
                                   wavelengths=wavelengths, sza=sza, checksums=checksums,
                                   lock_timeout=lock_timeout, quality_limits=quality_limits,
                                   position=position, mixed_sites=mixed_sites)
    opened = open_archive([r["path"] for r in work], **opening)
    already = np.array([exported_before[path] for path in opened.source_file.values])
    fresh = opened.isel(time=np.nonzero(opened.entry_index.values >= already)[0])
    for name in fresh.variables:  # (isel makes the time index anew, without its encoding)
        fresh[name].encoding = dict(opened[name].encoding)
    for read in work:
        update = _source(read, read["taken"])
        if read["path"] in by_path:
            sources[by_path[read["path"]]] = update
        else:
            by_path[read["path"]] = len(sources)
            sources.append(update)
    added = fresh.sizes["time"]
    rewritten = False
    if kept is not None and added:
        last = xr.open_zarr(target, consolidated=False).time.values[rows - 1:rows]
        rewritten = bool(last.size and fresh.time.values.min() <= last[0])
    chunk = kept["chunk"] if kept else max(1, max(r["taken"] for r in work))
    if kept is None or rewritten:
        whole = fresh if kept is None else open_archive([s["path"] for s in sources], **opening)
        if rewritten:
            for source, read in zip(sources, read_files([s["path"] for s in sources], False,
                                                        lock_timeout, checksums)):
                _check_unchanged(read | {"records": read["records"].view(RECORD_DTYPE)
                                         .reshape(-1)}, source)
        whole = _without_encoding_keys(whole)
        _set_encoding(whole, chunk)
        _aligned(whole, chunk, 0).to_zarr(target, mode="w", consolidated=True)
        rows = whole.sizes["time"]
        attributes = dict(whole.attrs)
    elif added:
        along = [name for name in fresh.variables if "time" in fresh[name].dims]
        part = _without_encoding_keys(fresh[along].drop_vars(
            [n for n in fresh[along].coords if "time" not in fresh[n].dims]))
        _set_encoding(part, chunk)
        _aligned(part, chunk, rows).to_zarr(target, mode="a", append_dim="time",
                                            safe_chunks=False, consolidated=True)
        rows += added
        attributes = combine_attrs([kept["attributes"], dict(fresh.attrs)])
    else:
        attributes = kept["attributes"]
    units = {str(name): str(opened[name].encoding["units"]) for name in opened.variables
             if "since" in str(opened[name].encoding.get("units", ""))}
    _commit(target, rows, sources, chunk, options, attributes, units)
    return ZarrExport(target, added, new_files, grown, unchanged, rows, rewritten)
