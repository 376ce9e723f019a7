"""Run configs given as dicts are written as TOML that reads back to the same values."""

from __future__ import annotations

import math
import re
import tomllib

import numpy as np
import pytest

from flowchamber._config import config_message, config_source, toml_text


@pytest.mark.parametrize("config", [
    {"flow": {"shear_stress_dyn_per_cm2": 2.0, "rolling_velocity_um_per_s": 5}},
    {"data_file": "DATA.TXT", "run": {"total_time_s": 300, "times_s": [30.5, 60, 1e-300], "engine": "exact"}},
    {"sweep": {"theta_fr_per_m": {"first": 5.0, "step": 5.0, "count": 10}, "theta_cc": [0.001, 0.002]}},
    {"fit": {"free": ["theta_fr_per_m", "theta_ra_per_m"], "profiles": False,
             "bounds": {"theta_fr_per_m": {"lower": 1e-3, "upper": 1e4}}}},
    {"notes": {"a \"quoted\" key": "line one\nline two\ttab \\ back", "ünïcode": "µm/s ✓ \x7f \x01"}},
    {"run": {"values": [1.0000000000000002, 5e-324, 1.7976931348623157e308, -0.0, 123456789012345678]}},
], ids=["numbers", "top-level value and lists", "inline tables", "nested tables", "texts", "extreme numbers"])
def test_a_dict_written_as_toml_reads_back_to_the_same_values(config):
    assert tomllib.loads(toml_text(config)) == config


def test_numpy_values_and_special_numbers_are_written_as_toml_numbers():
    config = {"sweep": {"theta_ra_per_m": np.arange(1, 4) * 100.0, "count": np.int64(3)},
              "run": {"limits": [math.inf, -math.inf], "missing": math.nan}}
    back = tomllib.loads(toml_text(config))
    assert back["sweep"] == {"theta_ra_per_m": [100.0, 200.0, 300.0], "count": 3}
    assert back["run"]["limits"] == [math.inf, -math.inf] and math.isnan(back["run"]["missing"])


@pytest.mark.parametrize("config, named", [
    ({"run": {"total_time_s": object()}}, "[run] total_time_s"),
    ({"run": {1: 300}}, "key 1"),
])
def test_values_toml_cannot_hold_raise_value_error_naming_the_key(config, named):
    with pytest.raises(ValueError, match="^config: " + re.escape(named)):
        toml_text(config)


def test_a_path_is_read_as_it_is_and_named_in_messages(tmp_path):
    path = tmp_path / "run.toml"
    path.write_text("[run]\ntotal_time_s = 300 # five minutes\n", encoding="utf-8")
    assert config_source(path) == ("[run]\ntotal_time_s = 300 # five minutes\n", str(path), False)
    assert config_source(str(path))[1] == str(path)
    with pytest.raises(FileNotFoundError):
        config_source(tmp_path / "missing.toml")


@pytest.mark.parametrize("message, from_dict, expected", [
    ("config line 7: [flow] x: give a number", True, "config: [flow] x: give a number"),
    ("config: [run] total_time_s: is missing", True, "config: [run] total_time_s: is missing"),
    ("run.toml line 7: [flow] x: give a number", False, "run.toml line 7: [flow] x: give a number"),
])
def test_messages_about_a_dict_leave_out_the_line_of_its_toml(message, from_dict, expected):
    name = "config" if from_dict else "run.toml"
    assert config_message(message, name, from_dict) == expected
