"""Warnings that point at the caller's line: the first frame outside this package and the
libraries that call into it (xarray, dask), however deep the call came in."""
from __future__ import annotations

import sys
import warnings
from typing import Type

_INSIDE = ("brisel", "xarray", "dask", "distributed", "importlib")


def _inside(module: str) -> bool:
    return any(module == name or module.startswith(name + ".") for name in _INSIDE)


def warn(message: str, category: Type[Warning]) -> None:
    """warnings.warn(message, category) attributed to the first frame outside brisel, xarray
    and dask."""
    frame = sys._getframe(0)
    level = 1
    while frame is not None and _inside(frame.f_globals.get("__name__", "")):
        frame = frame.f_back  # type: ignore[assignment]
        level += 1
    warnings.warn(message, category, stacklevel=level)
