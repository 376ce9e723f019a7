"""Run configs given as dicts are written as TOML that reads back to the same values."""

from __future__ import annotations

import math
import os
import re
import tomllib

import numpy as np
import pytest

import flowchamber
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


@pytest.mark.parametrize("call, error, words", [
    (lambda c: flowchamber.sweep(c, threads="2"), TypeError, "threads: expected a whole number"),
    (lambda c: flowchamber.sweep(c, threads=-1), ValueError, "threads: -1 is not allowed"),
    (lambda c: flowchamber.sweep(c, threads=10**300), ValueError, "threads: 10000000000000000000... is not allowed"),
    (lambda c: flowchamber.sweep(c, threads=True), TypeError, "threads: expected a whole number"),
    (lambda c: flowchamber.sweep(c, engine=1), TypeError, "engine: expected"),
    (lambda c: flowchamber.sweep(c, keep_failed_points="yes"), TypeError, "keep_failed_points: expected True or False"),
    (lambda c: flowchamber.fit(c, "m.csv", starts=0), ValueError, "starts: 0 is not allowed"),
    (lambda c: flowchamber.fit(c, "m.csv", starts=2.5), TypeError, "starts: expected a whole number"),
    (lambda c: flowchamber.fit(c, "m.csv", threads=0), ValueError, "threads: 0 is not allowed"),
])
def test_arguments_are_checked_naming_the_argument_without_a_dump_of_the_config(call, error, words):
    config = {"run": {"total_time_s": 300, "note": "x" * 5000}}
    with pytest.raises(error) as raised:
        call(config)
    assert str(raised.value).startswith(words)
    assert len(str(raised.value)) < 200


def test_files_that_are_no_files_are_refused_without_waiting(tmp_path):
    pipe = tmp_path / "run.toml"
    os.mkfifo(pipe)
    with pytest.raises(ValueError, match="named pipe"):
        config_source(pipe)
    with pytest.raises(ValueError, match="is a folder"):
        config_source(tmp_path)
    with pytest.raises(ValueError, match="larger than 16 MiB"):
        config_source("/dev/zero")


def test_a_dict_nested_too_deeply_is_refused_naming_the_key():
    deep = 1
    for _ in range(100):
        deep = {"a": deep}
    with pytest.raises(ValueError, match=r"^config: \[x\] y: .*nested more than 64 levels"):
        flowchamber.sweep({"x": {"y": deep}})
    deeper = 1
    for _ in range(5000):
        deeper = {"a": deeper}
    with pytest.raises(ValueError, match="^config: the dict is nested too deeply"):
        flowchamber.sweep({"x": deeper})
