"""flowchamber-sweep against the numpy peer of bench/numpy_peer.py, which computes the same model
(the dialogue's grid, one exchange per time step, exact steps) from its equations with numpy and
scipy: every density within 1e-10 of the tool's, relative to the largest of its kind, and the same
rows, times, positions, parameters and flags. It keeps the peer honest for the benchmark
bench/bench_numpy_peer.py, and checks the tool against code that shares none of its own."""

from __future__ import annotations

import csv
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("FLOWCHAMBER_BUILD_DIR", SOURCE_DIR / "build"))
sys.path.insert(0, str(SOURCE_DIR / "bench"))
import numpy_peer  # noqa: E402

DENSITIES = ("rolling_cells_per_cm2", "adherent_cells_per_cm2", "transmigrated_cells_per_cm2")

CHAMBER = f'data_file = "{SOURCE_DIR / "examples" / "DATA.TXT"}"\n'
RUN = "grid_points = 11\ncoupling_steps = 1\n"  # ends the case's [run]

CASES = {
    # the rate constants of the benchmark's sweep, with transmigration
    "rates": """[flow]
shear_stress_dyn_per_cm2 = 2
rolling_velocity_um_per_s = 5
inlet_concentration_million_per_ml = 1
[rates]
theta_cc = 0.002
theta_ar_per_s = 0.001
theta_rf_per_m = 50
transmigration_time_s = 600
[sweep]
theta_fr_per_m = { first = 5, step = 20, count = 3 }
theta_ra_per_m = [100, 1000]
[run]
total_time_s = 300
""",
    # flows that differ (each its own landing flux and steps), a release switched off, no
    # transmigration, and an hour: the rolling cells next to the inlet go negative and are flagged
    "flows": """[flow]
rolling_velocity_um_per_s = 5
[rates]
theta_fr_per_m = 30
theta_ra_per_m = 300
theta_cc = 0.002
theta_ar_per_s = 0.01
[sweep]
shear_stress_dyn_per_cm2 = [0.5, 2]
inlet_concentration_million_per_ml = [1, 2]
theta_rf_per_m = [0, 80]
[run]
total_time_s = 3600
""",
}


def read_rows(path: pathlib.Path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


@pytest.mark.parametrize("case", sorted(CASES))
def test_the_peer_and_the_tool_give_the_same_densities(case, tmp_path):
    config = tmp_path / "peer.toml"
    config.write_text(CHAMBER + CASES[case] + RUN)
    tool_csv, peer_csv = tmp_path / "tool.csv", tmp_path / "peer.csv"
    tool = BUILD_DIR / "flowchamber-sweep"
    assert tool.exists(), f"{tool} is not built"
    subprocess.run([str(tool), str(config), "--threads", "2", "--out", str(tool_csv)], check=True, capture_output=True)
    parsed = numpy_peer.read_config(str(config))
    values, times, positions = numpy_peer.compute(parsed, chunk=3)  # blocks of points, the last one short
    with open(peer_csv, "w") as out:
        numpy_peer.write_csv(out, values, times, positions, parsed["parameters"])

    header, tool_rows = read_rows(tool_csv)
    peer_header, peer_rows = read_rows(peer_csv)
    assert peer_header == header
    assert len(peer_rows) == len(tool_rows) == len(parsed["parameters"]) * 10 * 10
    columns = {name: k for k, name in enumerate(header)}
    for name in header:
        if name in DENSITIES:
            continue
        assert [r[columns[name]] for r in peer_rows] == [r[columns[name]] for r in tool_rows], name
    if case == "flows":
        assert any(r[columns["flags"]] == "negative" for r in tool_rows)
    for name in DENSITIES:
        tool_values = np.array([float(r[columns[name]] or "nan") for r in tool_rows])
        peer_values = np.array([float(r[columns[name]] or "nan") for r in peer_rows])
        assert np.array_equal(np.isnan(tool_values), np.isnan(peer_values)), name
        if np.all(np.isnan(tool_values)):
            continue
        largest = np.nanmax(np.abs(tool_values))
        assert largest > 0.0
        difference = np.nanmax(np.abs(peer_values - tool_values)) / largest
        assert difference <= 1e-10, f"{name}: {difference:.3g} of its largest value"
