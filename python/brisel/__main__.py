"""python3 -m brisel zarr STORE PATH... [options]: daily files exported to a Zarr store, or
what is new in them added to it. Prints one line of what was done; exit status 0, 1 when the
export was refused (the reason on standard error), 2 for a usage error."""
from __future__ import annotations

import argparse
import sys
from typing import List, Optional


def main(arguments: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m brisel", description="Brisel daily files from Python.")
    commands = parser.add_subparsers(dest="command", required=True)
    zarr = commands.add_parser(
        "zarr", help="export daily files to a Zarr store, or add to it what is new",
        description="Exports daily files to a Zarr store (format 2); run again, it adds only "
                    "new days and new entries of days that grew.")
    zarr.add_argument("store", help="the store's directory (made by the first export)")
    zarr.add_argument("paths", nargs="+",
                      help="daily files, directories or glob patterns (quoted)")
    zarr.add_argument("--utc-offset", help="the station clock's offset from UTC, ±HH:MM")
    zarr.add_argument("--metadata", help="station and dataset description (key=value lines)")
    zarr.add_argument("--wavelengths", help="calibration file, or coefficients c0,c1,...")
    zarr.add_argument("--sza", choices=("east", "west"),
                      help="add the solar angles; the records' longitudes positive toward...")
    zarr.add_argument("--checksums", action="store_true",
                      help="give each file's SHA-256 in the provenance (reads every byte)")
    zarr.add_argument("--quality-limits", help="limits of the quality flags (key=value lines)")
    zarr.add_argument("--position", choices=("records", "station"),
                      help="where the Sun is seen from: the records' positions or the station's")
    zarr.add_argument("--mixed-sites", action="store_true",
                      help="export entries of more than one site into one store")
    zarr.add_argument("--lock-timeout", type=float, default=None,
                      help="seconds to wait for a daily file's shared lock")
    options = parser.parse_args(arguments)
    from . import LOCK_TIMEOUT
    from .zarr_store import export_zarr
    try:
        done = export_zarr(options.paths, options.store, utc_offset=options.utc_offset,
                           metadata=options.metadata, wavelengths=options.wavelengths,
                           sza=options.sza, checksums=options.checksums,
                           quality_limits=options.quality_limits, position=options.position,
                           mixed_sites=options.mixed_sites,
                           lock_timeout=(LOCK_TIMEOUT if options.lock_timeout is None
                                         else options.lock_timeout))
    except (OSError, ValueError) as failure:
        print(f"python3 -m brisel zarr: {failure}", file=sys.stderr)
        return 1
    print(done.summary())
    return 0


if __name__ == "__main__":
    sys.exit(main())
