"""flowchamber.sweep against flowchamber-sweep: the same columns and the very same numbers."""

from __future__ import annotations

import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import flowchamber
from conftest import built_program, example_config, without
from flowchamber._config import toml_text

def read_cli_csv(path, columns):
    # Every number as written (round trip), an empty field as missing, except for flags.
    return pd.read_csv(path, float_precision="round_trip", keep_default_na=False,
                       na_values={name: [""] for name in columns if name != "flags"})


def run_cli(config_path, out, *arguments):
    return subprocess.run([str(built_program("flowchamber-sweep")), str(config_path), "--out", str(out), *arguments],
                          capture_output=True, text=True, timeout=600)


CASES = {
    "shear stress and Theta_fr, auto coupling": (example_config(sweep={
        "shear_stress_dyn_per_cm2": [0.5, 2.0, 8.0],
        "theta_fr_per_m": {"first": 5.0, "step": 5.0, "count": 4}}), {}),
    "given times and positions on IDA, no transmigration": (without(example_config(
        run={"times_s": [10.0, 45.5, 300.0], "positions": [0.1, 0.5, 1.0], "coupling_steps": 1, "grid_points": 11, "engine": "ida"},
        sweep={"theta_cc": [0.001, 0.004], "inlet_concentration_million_per_ml": [0.5, 2.0]}),
        "rates", "transmigration_time_s"), {}),
    "forty points side by side in lanes, the fast arithmetic": (example_config(
        run={"coupling_steps": 1, "grid_points": 11, "arithmetic": "fast", "times_s": [17.0, 60.0, 300.0]},
        sweep={"theta_fr_per_m": {"first": 5.0, "step": 5.0, "count": 8}, "theta_ra_per_m": [100.0, 300.0, 500.0, 700.0, 900.0]}), {}),
    "a fixed finer grid with two exchanges per step": (example_config(
        run={"coupling_steps": 2, "grid_points": 21, "times_s": [33.0, 300.0]}, sweep={"theta_cc": [0.001, 0.004, 0.01]}), {}),
    "a failing point kept as flagged rows": (example_config(
        run={"coupling_steps": 1, "grid_points": 11, "engine": "ida"}, sweep={"theta_fr_per_m": [20.0, 1700.0, 30.0]}),
        {"keep_failed_points": True}),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_sweep_gives_the_sweep_tools_csv(case, tmp_path):
    config, options = CASES[case]
    config_path = tmp_path / "run.toml"
    config_path.write_text(toml_text(config))
    cli = run_cli(config_path, tmp_path / "run.csv", "--threads", "2")
    frame = flowchamber.sweep(config_path, threads=2, **options)
    expected = read_cli_csv(tmp_path / "run.csv", frame.columns)

    assert list(frame.columns) == list(expected.columns)
    assert len(frame) == len(expected) > 0
    for name in frame.columns:
        ours, theirs = frame[name].to_numpy(), expected[name].to_numpy()
        if ours.dtype == object:
            assert list(ours) == list(theirs), name
        elif name in ("coupling_steps", "grid_points", "sweep_point"):
            assert ours.dtype == np.int64 and np.array_equal(ours, theirs), name
        else:
            # The reader makes a column of whole numbers integers; the values are what counts.
            assert ours.dtype == np.float64 and np.array_equal(ours, theirs.astype(np.float64), equal_nan=True), name
    failed = frame["flags"].str.contains("failed")
    assert failed.any() == ("keep_failed_points" in options)
    assert (cli.returncode == 0) == (not failed.any()), cli.stderr
    # The same sweep given as a dict, and on one thread.
    pd.testing.assert_frame_equal(flowchamber.sweep(config, threads=1, **options), frame)


def test_without_pandas_the_columns_come_as_numpy_arrays(monkeypatch):
    config = example_config(sweep={"theta_ra_per_m": [100.0, 200.0]})
    frame = flowchamber.sweep(config)
    monkeypatch.setitem(sys.modules, "pandas", None)
    columns = flowchamber.sweep(config)
    assert isinstance(columns, dict) and list(columns) == list(frame.columns)
    for name, values in columns.items():
        assert isinstance(values, np.ndarray)
        assert np.array_equal(values, frame[name].to_numpy(), equal_nan=values.dtype != object), name


def test_the_columns_table_names_the_sweeps_columns_and_reads_its_empty_fields(tmp_path):
    from flowchamber import _core
    from flowchamber._merge import read_sweep_csv

    config = without(example_config(run={"coupling_steps": 1, "grid_points": 11}), "rates", "transmigration_time_s")
    config_path = tmp_path / "run.toml"
    config_path.write_text(toml_text(config))
    assert run_cli(config_path, tmp_path / "run.csv").returncode == 0
    header = (tmp_path / "run.csv").read_text().splitlines()[0].split(",")
    table = _core.sweep_columns()
    assert [c["name"] for c in table] == header == list(flowchamber.sweep(config).columns)
    units = {c["name"]: c["unit"] for c in table}
    assert (units["theta_fr_per_m"], units["time_s"], units["rolling_cells_per_cm2"], units["x_star"]) == ("1/m", "s", "cells/cm²", "")
    # Without transmigration its two columns are empty in the CSV, and read back as missing values.
    frame = read_sweep_csv(tmp_path / "run.csv")
    assert frame["transmigration_time_s"].isna().all() and frame["transmigrated_cells_per_cm2"].isna().all()
    assert frame["rolling_cells_per_cm2"].notna().all() and frame["coupling_steps"].dtype == np.int64


@pytest.mark.parametrize("edit, named", [
    (dict(flow={"shear_stress_dyn_per_cm2": -2.0}), "[flow] shear_stress_dyn_per_cm2"),
    (dict(rates={"theta_fr_per_n": 20.0}), "[rates] theta_fr_per_n"),
    (dict(run={"engine": "euler"}), "[run] engine"),
    (dict(run={"arithmetic": "quick"}), "[run] arithmetic"),
    (dict(sweep={"theta_cc": []}), "[sweep] theta_cc"),
], ids=lambda value: value if isinstance(value, str) else None)
def test_a_config_the_reader_refuses_raises_value_error_naming_the_key(edit, named, tmp_path):
    config = example_config(**edit)
    with pytest.raises(ValueError) as from_dict:
        flowchamber.sweep(config)
    assert str(from_dict.value).startswith("config: ") and named in str(from_dict.value)
    # The file form names the file and the line, as flowchamber-sweep does.
    path = tmp_path / "run.toml"
    path.write_text(toml_text(config))
    with pytest.raises(ValueError) as from_file:
        flowchamber.sweep(path)
    assert re.match(rf"{re.escape(str(path))} line \d+: {re.escape(named)}", str(from_file.value))
    cli = run_cli(path, tmp_path / "run.csv")
    assert cli.returncode != 0 and str(from_file.value) in cli.stderr


DENSITIES = ("rolling_cells_per_cm2", "adherent_cells_per_cm2", "transmigrated_cells_per_cm2")


def test_fast_math_gives_the_sweep_tools_fast_rows_within_1e12_of_the_exact_ones(tmp_path):
    config = example_config(run={"coupling_steps": 1, "grid_points": 11},
                            sweep={"shear_stress_dyn_per_cm2": [1.0, 4.0], "theta_fr_per_m": [5.0, 20.0, 35.0]})
    path = tmp_path / "run.toml"
    path.write_text(toml_text(config))
    cli = run_cli(path, tmp_path / "fast.csv", "--fast-math")
    assert cli.returncode == 0, cli.stderr
    fast = flowchamber.sweep(path, fast_math=True)
    expected = read_cli_csv(tmp_path / "fast.csv", fast.columns)
    for name in DENSITIES:
        assert np.array_equal(fast[name].to_numpy(), expected[name].to_numpy()), name
    # The config's key does what the keyword does.
    keyed = example_config(run={"coupling_steps": 1, "grid_points": 11, "arithmetic": "fast"},
                           sweep={"shear_stress_dyn_per_cm2": [1.0, 4.0], "theta_fr_per_m": [5.0, 20.0, 35.0]})
    pd.testing.assert_frame_equal(flowchamber.sweep(keyed), fast)
    exact = flowchamber.sweep(config)
    differing = 0
    for name in DENSITIES:
        ours, theirs = fast[name].to_numpy(), exact[name].to_numpy()
        assert np.max(np.abs(ours - theirs)) <= 1e-12 * np.max(np.abs(theirs)), name
        differing += int(np.count_nonzero(ours != theirs))
    assert differing > 0
    with pytest.raises(ValueError, match="exact engine only"):
        flowchamber.sweep(config, engine="ida", fast_math=True)
    with pytest.raises(TypeError, match="^fast_math:"):
        flowchamber.sweep(config, fast_math="yes")


def test_engine_argument_is_checked():
    with pytest.raises(ValueError, match="^engine:"):
        flowchamber.sweep(example_config(), engine="euler")


def test_a_failing_point_raises_integration_error_naming_the_point():
    config = example_config(run={"coupling_steps": 1, "engine": "ida"},
                            sweep={"theta_fr_per_m": [20.0, 1700.0, 30.0]})
    with pytest.raises(flowchamber.IntegrationError) as raised:
        flowchamber.sweep(config)
    error = raised.value
    assert error.point == 1
    assert error.values["theta_fr_per_m"] == 1700.0 and error.values["shear_stress_dyn_per_cm2"] == 2.0
    assert str(error).startswith("sweep point 1 (")
    # The parts of the failure come as attributes too, and agree with the message.
    assert error.system in ("near-wall", "contact", "rolling")
    assert 1 <= error.step <= error.step_count
    assert re.search(rf"time step {error.step} of {error.step_count}, {error.system} system", str(error))
    # The example chamber's time step lasts 1.6755 s: the time is that of the failing step's end.
    assert error.time == pytest.approx(error.step * 1.6755, rel=1e-4)
    assert error.integrator_message


def test_the_flags_are_a_categorical_of_the_sweep_tools_texts():
    config = example_config(run={"coupling_steps": 1, "grid_points": 11, "engine": "ida"},
                            sweep={"theta_fr_per_m": [20.0, 1700.0, 30.0]})
    frame = flowchamber.sweep(config, keep_failed_points=True)
    assert isinstance(frame["flags"].dtype, pd.CategoricalDtype)
    assert set(frame["flags"].cat.categories) == set(frame["flags"].astype(str))
    assert (frame["flags"] == "failed").groupby(frame["sweep_point"]).all().tolist() == [False, True, False]


@pytest.mark.parametrize("times, positions", [
    ([300.0], None),
    (None, [1.0, 0.1]),
    ([45.5, 10.0], [0.5]),
    # A decimal that stands for the row's value up to its rounding.
    ([45.50000000001], [0.3]),
], ids=["one time", "two positions", "times and a position", "values up to their rounding"])
def test_times_and_positions_keep_exactly_those_rows_of_the_whole_sweep(times, positions, tmp_path):
    config = example_config(run={"times_s": [10.0, 45.5, 300.0], "coupling_steps": 2, "grid_points": 11},
                            sweep={"theta_fr_per_m": [5.0, 20.0, 60.0]})
    whole = flowchamber.sweep(config, threads=2)
    kept = flowchamber.sweep(config, threads=2, times=times, positions=positions)
    wanted = np.ones(len(whole), dtype=bool)
    if times is not None:
        wanted &= np.isin(whole["time_s"], np.round(times, 6))
    if positions is not None:
        wanted &= np.isin(whole["x_star"], positions)
    expected = whole[wanted].reset_index(drop=True)
    assert 0 < len(kept) < len(whole)
    # The same rows in the same order, every number to the bit, the flags' texts the same.
    pd.testing.assert_frame_equal(kept.astype({"flags": str}), expected.astype({"flags": str}), check_exact=True)


@pytest.mark.parametrize("argument, value, error, words", [
    ("times", [45.0], ValueError, "times: 45 s is not among the config's times (10, 45.5, 300)"),
    ("positions", [0.25], ValueError, "positions: 0.25 is not among the config's positions"),
    ("times", [], ValueError, "times: the list is empty"),
    ("positions", [float("nan")], ValueError, "positions: nan is not a finite number"),
    ("times", "300", TypeError, "times: expected a list of numbers or None, got str"),
], ids=["a time the config lacks", "a position the config lacks", "no times", "a position that is no number",
        "a text for times"])
def test_a_time_or_position_the_config_lacks_is_refused_by_name(argument, value, error, words):
    config = example_config(run={"times_s": [10.0, 45.5, 300.0], "coupling_steps": 1, "grid_points": 11})
    with pytest.raises(error) as raised:
        flowchamber.sweep(config, **{argument: value})
    assert words in str(raised.value)
