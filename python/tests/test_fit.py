"""flowchamber.fit: known constants back from synthetic data, and the numbers of flowchamber-fit."""

from __future__ import annotations

import json
import re
import subprocess

import numpy as np
import pandas as pd
import pytest

import flowchamber
from conftest import built_program, example_config
from flowchamber._config import toml_text

TRUTH = {"theta_fr_per_m": 20.0, "theta_ra_per_m": 100.0}
TIMES = [60.0 * k - 7.0 for k in range(1, 11)]
SHEAR_STRESSES = [1.0, 4.0]


def fit_config(**fit_table):
    config = example_config(rates={"theta_fr_per_m": 5.0, "theta_ra_per_m": 300.0},
                            run={"total_time_s": 600.0, "coupling_steps": 1})
    config["fit"] = {"free": list(TRUTH), "bounds": {"theta_fr_per_m": [0.1, 500], "theta_ra_per_m": [1, 10000]},
                     **fit_table}
    return config


@pytest.fixture(scope="module")
def synthetic_measurements():
    """Rolling and adherent cells at the centre from the sweep library with the true constants, no noise."""
    config = example_config(rates=TRUTH, run={"total_time_s": 600.0, "coupling_steps": 1, "engine": "exact",
                                              "times_s": TIMES, "positions": [0.5]},
                            sweep={"shear_stress_dyn_per_cm2": SHEAR_STRESSES})
    rows = flowchamber.sweep(config)
    long = rows.melt(id_vars=["time_s", "x_star", "shear_stress_dyn_per_cm2"],
                     value_vars=["rolling_cells_per_cm2", "adherent_cells_per_cm2"],
                     var_name="state", value_name="density_cells_per_cm2")
    long["state"] = long["state"].str.replace("_cells_per_cm2", "", regex=False)
    return long[["time_s", "x_star", "state", "density_cells_per_cm2", "shear_stress_dyn_per_cm2"]]


def test_known_constants_come_back_from_noise_free_measurements(synthetic_measurements):
    result = flowchamber.fit(fit_config(), synthetic_measurements, starts=4)
    assert result.converged and not result.flags
    for key, true_value in TRUTH.items():
        assert result.estimates[key] == pytest.approx(true_value, rel=1e-5), key
        assert result.identifiable[key], key
    np.testing.assert_allclose(result.fitted["fitted_cells_per_cm2"], synthetic_measurements["density_cells_per_cm2"],
                               rtol=1e-6)
    assert list(result.fitted["state"]) == list(synthetic_measurements["state"])
    assert result.dof == len(synthetic_measurements) - len(TRUTH)


def test_fit_gives_the_numbers_of_the_fitting_tool(synthetic_measurements, tmp_path):
    # Measurements with noise, so that the standard errors and intervals are finite.
    noisy = synthetic_measurements.copy()
    noisy["density_cells_per_cm2"] *= 1.0 + 0.03 * np.random.default_rng(7).standard_normal(len(noisy))
    config_path, measurements_path = tmp_path / "run.toml", tmp_path / "measured.csv"
    config_path.write_text(toml_text(fit_config()))
    noisy.to_csv(measurements_path, index=False)
    cli = subprocess.run([str(built_program("flowchamber-fit")), str(config_path), str(measurements_path),
                          "--starts", "4", "--threads", "2"], capture_output=True, text=True, timeout=600)
    assert cli.returncode == 0, cli.stderr

    result = flowchamber.fit(config_path, measurements_path, starts=4, threads=2)
    written = json.loads((tmp_path / "measured.fit.json").read_text())
    assert result.as_dict() == written
    for key, entry in written["parameters"].items():
        assert (result.estimates[key], result.std_errors[key], list(result.intervals[key]),
                result.identifiable[key]) == (entry["estimate"], entry["std_error"], entry["ci95"],
                                              entry["identifiable"])
    assert all(result.std_errors[key] > 0 for key in TRUTH)
    expected = pd.read_csv(tmp_path / "measured.fit.csv", float_precision="round_trip")
    pd.testing.assert_frame_equal(result.fitted, expected)
    assert result.table in cli.stdout
    # The same measurements as a DataFrame and the config as a dict: the same fit.
    again = flowchamber.fit(fit_config(), noisy, starts=4, threads=2)
    assert again.as_dict() == written


@pytest.mark.parametrize("config_edit, measurements_edit, message", [
    (lambda c: c.pop("fit"), None, r"^config: \[fit\]"),
    (lambda c: c["fit"].update(free=["theta_xx"]), None, r"^config: \[fit\] free"),
    (lambda c: c.update(sweep={"theta_cc": [0.001, 0.002]}), None, r"^config: .*\[sweep\]"),
    (None, lambda m: m.loc.__setitem__((3, "state"), "floating"), r"^measurements line 5.*state"),
    (None, lambda m: m.loc.__setitem__((0, "time_s"), 900.0), r"^measurements line 2.*time_s"),
], ids=["no [fit]", "unknown free constant", "a sweep", "unknown state", "time beyond the run"])
def test_unusable_configs_and_measurements_raise_value_error_naming_where(config_edit, measurements_edit, message,
                                                                          synthetic_measurements):
    config, measurements = fit_config(), synthetic_measurements.copy()
    if config_edit:
        config_edit(config)
    if measurements_edit:
        measurements_edit(measurements)
    with pytest.raises(ValueError, match=message):
        flowchamber.fit(config, measurements, starts=1)
