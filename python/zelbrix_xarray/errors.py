"""The exceptions a run directory can raise, each with a message that says
what is wrong and what to do."""


class ZelbrixError(Exception):
    """Anything that keeps a run from being opened or read."""


class NotARunError(ZelbrixError, FileNotFoundError):
    """The path is no run directory."""


class RunFileError(ZelbrixError, OSError):
    """A file of the run is missing, truncated or damaged where data are read."""


class GridError(ZelbrixError, ValueError):
    """The files do not fit the grid, or fit more than one."""


class DisagreementError(ZelbrixError, ValueError):
    """Per-task files disagree on a point that more than one tile holds."""


class LayoutError(ZelbrixError, RuntimeError):
    """The layout description or the program that tells a run's grid is missing."""
