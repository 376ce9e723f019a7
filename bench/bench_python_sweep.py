#!/usr/bin/env python3
"""What a sweep costs through Python, against flowchamber-sweep writing its CSV.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python_sweep.py [CONFIG] [--build build] [--repeats 5]

Times, best of the repeats, on the same threads (one per core): the CLI writing the CSV; the CLI
plus pandas reading that CSV (what a notebook would do without the module); flowchamber.sweep on
the config file giving the DataFrame. Also the import of the module, once. Checks that the
DataFrame holds the CSV's numbers.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def best_of(repeats, work):
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        result = work()
        times.append(time.perf_counter() - started)
    return min(times), result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("config", nargs="?", default=str(ROOT / "examples" / "shear_sweep.toml"))
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    started = time.perf_counter()
    import numpy as np
    import pandas as pd
    import flowchamber
    import_seconds = time.perf_counter() - started

    tool = pathlib.Path(args.build) / "flowchamber-sweep"
    with tempfile.TemporaryDirectory() as folder:
        csv = pathlib.Path(folder) / "sweep.csv"

        def cli():
            subprocess.run([str(tool), args.config, "--out", str(csv)], check=True, capture_output=True)

        def cli_and_read():
            cli()
            return pd.read_csv(csv, float_precision="round_trip", keep_default_na=False,
                               na_values={c: [""] for c in ("transmigration_time_s", "coupling_change")})

        cli_seconds, _ = best_of(args.repeats, cli)
        cli_read_seconds, from_csv = best_of(args.repeats, cli_and_read)
        module_seconds, frame = best_of(args.repeats, lambda: flowchamber.sweep(args.config))

    same = list(frame.columns) == list(from_csv.columns) and all(
        np.array_equal(frame[c].to_numpy(dtype=float), from_csv[c].to_numpy(dtype=float), equal_nan=True)
        for c in frame.columns if c != "flags")
    points = frame["sweep_point"].nunique()
    print(f"config: {args.config}: {points} sweep points, {len(frame)} rows, best of {args.repeats}")
    print(f"import flowchamber (numpy, pandas):        {import_seconds * 1e3:8.1f} ms, once")
    print(f"flowchamber-sweep writing the CSV:         {cli_seconds * 1e3:8.1f} ms")
    print(f"  and pandas reading it:                   {cli_read_seconds * 1e3:8.1f} ms")
    print(f"flowchamber.sweep giving the DataFrame:    {module_seconds * 1e3:8.1f} ms "
          f"({(module_seconds / cli_seconds - 1) * 100:+.1f} % against the CLI alone, "
          f"{(module_seconds / cli_read_seconds - 1) * 100:+.1f} % against CLI and read)")
    print(f"same columns and numbers as the CSV: {'yes' if same else 'NO'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
