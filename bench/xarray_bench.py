#!/usr/bin/python3
"""The xarray backend at full size: open time and memory, ds.t.load() against
numpy.fromfile of the same bytes, one level of t from the per-task files, and
the whole dataset from the per-task files against zelbrix-export --from tasks.

    bench/xarray_bench.py RUN [--build build/release] [--rounds 5] [--check]

RUN is a run directory at the production grid with its per-task files
(scripts/demo.sh makes one; so does: zelbrix-gen RUN --mode smooth && (cd
RUN && zelbrix < stdin.txt)). About 5 GB with the export's file, which is
written next to RUN and removed. Times are medians of back-to-back pairs
(the machine is shared), each round in a fresh process where it matters.
Under Debian's Python 3, with the module from the source tree.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGETS = {"open_s": 0.5, "open_mib": 50, "load_ratio": 1.5, "level_s": 1.0, "all_ratio": 1.0}

# One measurement in a process of its own; prints one JSON object.
PROBE = r"""
import json, os, sys, time
import numpy as np, xarray as xr
import zelbrix_xarray
from zelbrix_xarray.layout import Layout

def private():
    with open("/proc/self/smaps_rollup") as f:
        kb = sum(int(l.split()[1]) for l in f if l.startswith(("Private_Clean", "Private_Dirty")))
    return kb * 1024

run, what = sys.argv[1], sys.argv[2]
out = {}
if what == "open":
    m0 = private(); t0 = time.perf_counter()
    ds = xr.open_dataset(run, engine="zelbrix")
    out["s"] = time.perf_counter() - t0; out["bytes"] = private() - m0
elif what in ("load", "fromfile"):
    ds = xr.open_dataset(run, engine="zelbrix")
    # Both warmed up alike: the first read through xarray and numpy.
    ds.pd.isel(face=0).values
    if what == "load":
        t0 = time.perf_counter(); ds.t.load(); out["s"] = time.perf_counter() - t0
    else:
        # The same bytes where the input files hold them (one record piece
        # each at this grid): t, and hlam and hphi, which ds.t carries as lon and lat.
        lay = Layout(ds.attrs)
        spans = []
        for f in lay.inputs:
            placed, _ = lay.record_items(f["records"][0]["items"])
            for it, offset in placed:
                field = it.get("field")
                if field in ("t", "hlam", "hphi") and lay.fields[field]["input"]["file"] == f["name"]:
                    spans.append((f["name"], offset, int(np.prod(lay.dims(field)))))
        t0 = time.perf_counter()
        for name, offset, count in spans:
            with open(os.path.join(run, name), "rb") as f:
                f.seek(4 + offset)
                np.fromfile(f, "<f4", count)
        out["s"] = time.perf_counter() - t0
elif what == "level":
    ds = xr.open_dataset(run, engine="zelbrix", source="tasks")
    t0 = time.perf_counter(); ds.t.isel(level=0).values; out["s"] = time.perf_counter() - t0
elif what == "all":
    ds = xr.open_dataset(run, engine="zelbrix", source="tasks")
    t0 = time.perf_counter(); ds.load(); out["s"] = time.perf_counter() - t0
print(json.dumps(out))
"""


def probe(run, what, env):
    done = subprocess.run(
        [sys.executable, "-c", PROBE, run, what], env=env, check=True, capture_output=True, text=True
    )
    return json.loads(done.stdout)


def export_time(run, export, env):
    out = os.path.join(os.path.dirname(os.path.abspath(run)), "xarray_bench_export.nc")
    t0 = time.perf_counter()
    subprocess.run([export, run, "--from", "tasks", "-o", out, "-O"], env=env, check=True,
                   capture_output=True)
    s = time.perf_counter() - t0
    os.remove(out)
    return s


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("run")
    ap.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--check", action="store_true", help="status 1 when a target is missed")
    a = ap.parse_args()
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"),
               ZELBRIX_LAYOUT=os.path.join(a.build, "zelbrix-layout"))
    export = os.path.join(a.build, "zelbrix-export")

    # Warm the page cache: every figure is for files already in memory.
    probe(a.run, "all", env)
    probe(a.run, "load", env)

    opens = [probe(a.run, "open", env) for _ in range(a.rounds)]
    ratios, loads, reads = [], [], []
    for k in range(a.rounds):
        order = ("load", "fromfile") if k % 2 == 0 else ("fromfile", "load")
        got = {w: probe(a.run, w, env)["s"] for w in order}
        loads.append(got["load"]); reads.append(got["fromfile"])
        ratios.append(got["load"] / got["fromfile"])
    levels = [probe(a.run, "level", env)["s"] for _ in range(a.rounds)]
    all_ratios, alls, exports = [], [], []
    for k in range(max(2, a.rounds // 2)):
        if k % 2 == 0:
            s_all = probe(a.run, "all", env)["s"]; s_exp = export_time(a.run, export, env)
        else:
            s_exp = export_time(a.run, export, env); s_all = probe(a.run, "all", env)["s"]
        alls.append(s_all); exports.append(s_exp); all_ratios.append(s_all / s_exp)

    med = statistics.median
    figures = {
        "open_s": med(o["s"] for o in opens),
        "open_mib": med(o["bytes"] for o in opens) / 2**20,
        "load_s": med(loads), "fromfile_s": med(reads), "load_ratio": med(ratios),
        "level_s": med(levels),
        "all_s": med(alls), "export_s": med(exports), "all_ratio": med(all_ratios),
    }
    print(f"open:               {figures['open_s']:.3f} s, {figures['open_mib']:.1f} MiB private "
          f"(targets {TARGETS['open_s']} s, {TARGETS['open_mib']} MiB)")
    print(f"ds.t.load():        {figures['load_s']:.3f} s against numpy.fromfile {figures['fromfile_s']:.3f} s: "
          f"ratio {figures['load_ratio']:.2f} (median of pairs; target {TARGETS['load_ratio']})")
    print(f"t level 1 (tasks):  {figures['level_s']:.3f} s (target {TARGETS['level_s']} s)")
    print(f"all (tasks):        {figures['all_s']:.1f} s against the export's {figures['export_s']:.1f} s: "
          f"ratio {figures['all_ratio']:.2f} (target {TARGETS['all_ratio']})")
    missed = [k for k, v in TARGETS.items() if figures[k] > v]
    if missed:
        print("missed: " + ", ".join(missed))
    return 1 if a.check and missed else 0


if __name__ == "__main__":
    sys.exit(main())
