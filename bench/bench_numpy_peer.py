#!/usr/bin/env python3
"""flowchamber-sweep against its numpy peer (bench/numpy_peer.py) on 10^4 sweep points over an hour.

    /usr/bin/python3 bench/bench_numpy_peer.py [--build build] [--repeats 3] [--side 100] [--total 3600]

The sweep: Theta_fr x Theta_ra, side x side values (0.5 ... 50 /m and 10 ... 1000 /m), in the
example chamber at 2 dyn/cm^2, 5 um/s and 10^6 cells/ml, Theta_cc 0.002, Theta_ar 0.001 /s,
Theta_rf 50 /m, no transmigration, on the dialogue's 11 grid points with one exchange per time
step and the exact engine: 10^6 rows (102 MB) for 10^4 points. Each program runs as a whole process
(reading the config, computing, writing its CSV to a file in the same folder), best wall time of
the repeats: the tool on 2 threads (the 2-core target machine) and on 1, the peer writing its CSV
and the peer computing only. The ratio the target is about: the peer's time over the tool's, both
writing the CSV (target: at least 3x). The peer runs without OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE,
which slow a current numpy on the processors where they are set. Checks that the two CSVs hold the
same rows and densities within 1e-10 of each kind's largest value.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
PEER = ROOT / "bench" / "numpy_peer.py"
PYTHON = "/usr/bin/python3"
KINDS = ("rolling_cells_per_cm2", "adherent_cells_per_cm2", "transmigrated_cells_per_cm2")
TARGET = 3.0
TOLERANCE = 1e-10


def config_text(side: int, total: float) -> str:
    return f"""data_file = "{ROOT / 'examples' / 'DATA.TXT'}"
[flow]
shear_stress_dyn_per_cm2 = 2
rolling_velocity_um_per_s = 5
inlet_concentration_million_per_ml = 1
[rates]
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
[run]
total_time_s = {total:g}
grid_points = 11
coupling_steps = 1
engine = "exact"
[sweep]
theta_fr_per_m = {{ first = {50 / side:g}, step = {50 / side:g}, count = {side} }}
theta_ra_per_m = {{ first = {1000 / side:g}, step = {1000 / side:g}, count = {side} }}
"""


def peer_environment() -> tuple[dict, list[str]]:
    environment = dict(os.environ)
    removed = [f"{k}={environment.pop(k)}" for k in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE") if k in environment]
    return environment, removed


BLAS_PROBE = r"""
import numpy as np
np.dot(np.ones((64, 64)), np.ones((64, 64)))
try:
    import threadpoolctl
    for info in threadpoolctl.threadpool_info():
        if info.get("user_api") == "blas":
            print(f"{info.get('internal_api')} {info.get('version')}, kernel {info.get('architecture')}, "
                  f"{info.get('num_threads')} threads, {info.get('filepath')}")
    raise SystemExit(0)
except ImportError:
    pass
import os
loaded = sorted({line.split()[-1] for line in open("/proc/self/maps")
                 if "blas" in line.split()[-1] or "atlas" in line.split()[-1]})
print("numpy", np.__version__, "BLAS (numpy.show_config, no threadpoolctl):",
      np.__config__.blas_opt_info.get("libraries"), "; loaded:",
      ", ".join(os.path.realpath(p) for p in loaded) or "none")
"""


def child_cpu() -> float:
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(command: list[str], environment: dict | None = None) -> tuple[float, float, str]:
    """Wall and CPU seconds of one whole process, and its stderr."""
    cpu = child_cpu()
    started = time.perf_counter()
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    wall = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit(f"bench_numpy_peer: {' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return wall, child_cpu() - cpu, done.stderr


def read_csv(path: pathlib.Path):
    import pandas as pd
    return pd.read_csv(path, float_precision="round_trip", keep_default_na=False,
                       na_values={c: [""] for c in KINDS + ("transmigration_time_s", "coupling_change", "grid_change")}, dtype={"flags": str})


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--side", type=int, default=100, help="values of each rate constant (side^2 sweep points)")
    parser.add_argument("--total", type=float, default=3600.0, help="total time of flow, s")
    args = parser.parse_args()
    tool = pathlib.Path(args.build) / "flowchamber-sweep"
    if not tool.exists():
        sys.exit(f"bench_numpy_peer: {tool} is not built")
    environment, removed = peer_environment()
    blas = subprocess.run([PYTHON, "-c", BLAS_PROBE], env=environment, capture_output=True, text=True).stdout.strip()

    with tempfile.TemporaryDirectory(dir=args.build) as folder:
        folder = pathlib.Path(folder)
        config = folder / "sweep.toml"
        config.write_text(config_text(args.side, args.total))
        tool_csv, peer_csv = folder / "tool.csv", folder / "peer.csv"
        runs = {
            "tool, 2 threads": ([str(tool), str(config), "--threads", "2", "--out", str(tool_csv)], None),
            "tool, 1 thread": ([str(tool), str(config), "--threads", "1", "--out", str(tool_csv)], None),
            "peer writing its CSV": ([PYTHON, str(PEER), str(config), "--out", str(peer_csv), "--timing"], environment),
            "peer computing only": ([PYTHON, str(PEER), str(config), "--no-csv", "--timing"], environment),
        }
        best: dict[str, tuple[float, float, str]] = {}
        for _ in range(args.repeats):  # the programs in turn, so that a busy moment does not favour one
            for name, (command, env) in runs.items():
                result = timed(command, env)
                if name not in best or result[0] < best[name][0]:
                    best[name] = result

        tool_rows, peer_rows = read_csv(tool_csv), read_csv(peer_csv)
        tool_bytes, peer_bytes = tool_csv.stat().st_size, peer_csv.stat().st_size

    same_rows = list(tool_rows.columns) == list(peer_rows.columns) and len(tool_rows) == len(peer_rows)
    if same_rows:
        for column in tool_rows.columns:
            if column in KINDS:
                continue
            if column == "flags":
                same_rows = same_rows and bool((tool_rows[column].fillna("") == peer_rows[column].fillna("")).all())
            else:
                same_rows = same_rows and np.array_equal(tool_rows[column].to_numpy(float),
                                                         peer_rows[column].to_numpy(float), equal_nan=True)
    differences = {}
    for kind in KINDS:
        a, b = tool_rows[kind].to_numpy(float), peer_rows[kind].to_numpy(float)
        if np.all(np.isnan(a)) and np.all(np.isnan(b)):
            differences[kind] = None  # no transmigration: the column is empty in both
            continue
        differences[kind] = float(np.nanmax(np.abs(a - b)) / np.nanmax(np.abs(a))) if np.array_equal(
            np.isnan(a), np.isnan(b)) else float("inf")
    faithful = same_rows and all(d is None or d <= TOLERANCE for d in differences.values())

    points = args.side * args.side
    print(f"sweep: {points} sweep points (Theta_fr x Theta_ra, {args.side} x {args.side}) over {args.total:g} s, "
          f"11 grid points, 1 exchange per time step, exact engine: {len(tool_rows)} rows, "
          f"CSV {tool_bytes / 1e6:.1f} MB (tool) and {peer_bytes / 1e6:.1f} MB (peer)")
    print(f"machine: {os.cpu_count()} cores visible; best of {args.repeats} runs each, whole processes, CSV to files "
          f"in {args.build}")
    print(f"numpy for the peer: {blas}")
    print("peer environment: " + (f"unset {', '.join(removed)}" if removed else
                                  "OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are not set here"))
    print()
    for name, (wall, cpu, stderr) in best.items():
        note = stderr.strip().removeprefix("numpy_peer: ") if name.startswith("peer") else ""
        print(f"{name:22s} {wall:7.2f} s wall, {cpu:6.2f} s CPU" + (f"   ({note})" if note else ""))
    print()
    tool2, tool1 = best["tool, 2 threads"][0], best["tool, 1 thread"][0]
    peer, peer_compute = best["peer writing its CSV"][0], best["peer computing only"][0]
    print(f"peer writing its CSV / tool on 2 threads: {peer / tool2:5.2f}x   (target: at least {TARGET:g}x: "
          f"{'met' if peer / tool2 >= TARGET else 'NOT met'})")
    print(f"peer writing its CSV / tool on 1 thread:  {peer / tool1:5.2f}x")
    print(f"peer computing only / tool on 2 threads:  {peer_compute / tool2:5.2f}x   "
          f"(the peer's CSV left out, the tool's kept)")
    print(f"peer computing only / tool on 1 thread:   {peer_compute / tool1:5.2f}x")
    print()
    print("same rows (parameters, times, positions, flags, sweep points): " + ("yes" if same_rows else "NO"))
    for kind, difference in differences.items():
        text = "empty in both (no transmigration)" if difference is None else f"{difference:.2e} of its largest value"
        print(f"largest difference, {kind}: {text}")
    print(f"peer and tool agree within {TOLERANCE:g}: {'yes' if faithful else 'NO'}")
    return 0 if faithful else 1


if __name__ == "__main__":
    sys.exit(main())
