"""A zelbrix run directory as an xarray dataset, opened in place.

    import xarray as xr
    ds = xr.open_dataset("run/", engine="zelbrix")                  # from the nine input files
    ds = xr.open_dataset("run/", engine="zelbrix", source="tasks")  # from the per-task files
"""

from .backend import ZelbrixBackendEntrypoint, open_run
from .errors import (
    DisagreementError,
    GridError,
    LayoutError,
    NotARunError,
    RunFileError,
    ZelbrixError,
)

__all__ = [
    "open_run",
    "ZelbrixBackendEntrypoint",
    "ZelbrixError",
    "NotARunError",
    "RunFileError",
    "GridError",
    "DisagreementError",
    "LayoutError",
]
