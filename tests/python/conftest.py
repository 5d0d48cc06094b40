"""What the backend's tests share: the programs of the build (ctest passes
their paths in the environment) and runs made with them, each test in a
directory of its own."""

import os
import subprocess

import pytest


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.fail(f"{name} is not set: run these tests through ctest (label xarray)")
    return path


def make_run(where, mode, gen="ZELBRIX_SMALL_GEN", grid=None, tool=True):
    """A generated run in `where`/run: its inputs, and with `tool` the
    small tool's per-task files."""
    run = where / "run"
    args = [program(gen), str(run), "--mode", mode]
    if grid:
        args += ["--grid", grid]
    subprocess.run(args, check=True, capture_output=True)
    if tool:
        with open(run / "stdin.txt", "rb") as stdin:
            subprocess.run(
                [program("ZELBRIX_SMALL")], cwd=run, stdin=stdin, check=True, capture_output=True
            )
    return run


def export(run, out, *args):
    subprocess.run(
        [program("ZELBRIX_EXPORT"), str(run), "-o", str(out), *args], check=True, capture_output=True
    )
    return out
