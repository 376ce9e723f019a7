"""flowchamber.sweep(task=K, tasks=M) and flowchamber.merge against flowchamber-sweep's shares and
--merge: the same rows, the same checks, the same merged sweep."""

from __future__ import annotations

import subprocess

import numpy as np
import pandas as pd
import pytest

import flowchamber
from conftest import built_program, example_config
from flowchamber import _core
from flowchamber._config import toml_text
from flowchamber._merge import read_sweep_csv

CONFIG = example_config(run={"total_time_s": 120.0, "times_s": [60.0, 120.0], "positions": [0.2, 0.5]},
                        sweep={"shear_stress_dyn_per_cm2": [1.0, 2.0, 4.0], "theta_fr_per_m": [5.0, 20.0, 35.0, 50.0]})


def cli(*arguments):
    done = subprocess.run([str(built_program("flowchamber-sweep")), *map(str, arguments)], capture_output=True, text=True,
                          timeout=300)
    return done


@pytest.fixture(scope="module")
def split(tmp_path_factory):
    """The config, its three shares and their merge, written by the sweep tool."""
    folder = tmp_path_factory.mktemp("shares")
    (folder / "run.toml").write_text(toml_text(CONFIG))
    for k in range(3):
        assert cli(folder / "run.toml", "--task", k, "--tasks", 3, "--out", folder / f"part{k}.csv").returncode == 0
    assert cli("--merge", *(folder / f"part{k}.csv" for k in range(3)), "--out", folder / "merged.csv").returncode == 0
    assert cli(folder / "run.toml", "--out", folder / "whole.csv").returncode == 0
    return folder


def assert_same_frames(ours: pd.DataFrame, theirs: pd.DataFrame):
    assert list(ours.columns) == list(theirs.columns)
    assert len(ours) == len(theirs) > 0
    for name in ours.columns:
        a, b = ours[name].to_numpy(), theirs[name].to_numpy()
        if a.dtype == object or b.dtype == object:
            assert [str(x) for x in a] == [str(x) for x in b], name
        else:
            assert np.array_equal(a.astype(np.float64), b.astype(np.float64), equal_nan=True), name


@pytest.mark.parametrize("task", [0, 1, 2])
def test_a_share_has_the_rows_and_the_first_line_of_the_tools_share(split, task):
    frame = flowchamber.sweep(CONFIG, task=task, tasks=3, threads=2)
    identity = frame.attrs["flowchamber_share"]
    written = (split / f"part{task}.csv").read_text()
    # The share written back from the frame is the tool's file, byte for byte: the same first line
    # (fingerprint and all) and the same rows.
    assert _core.share_text({name: frame[name].to_numpy() for name in frame.columns} | {"flags": list(frame["flags"])},
                            identity["task"], identity["tasks"], identity["config"], identity["sweep_points"]) == written
    assert set(frame["sweep_point"]) == set(range(task, 12, 3))


def test_merge_of_frames_paths_or_both_is_the_tools_merge(split):
    frames = [flowchamber.sweep(CONFIG, task=k, tasks=3) for k in range(3)]
    expected = read_sweep_csv(split / "merged.csv")
    assert (split / "merged.csv").read_bytes() == (split / "whole.csv").read_bytes()
    for shares in ([frames[2], frames[0], frames[1]], [split / f"part{k}.csv" for k in (1, 0, 2)],
                   [frames[0], str(split / "part1.csv"), frames[2]]):
        assert_same_frames(flowchamber.merge(shares), expected)
    # And the numbers of the unsplit sweep in Python.
    assert_same_frames(flowchamber.merge(frames), flowchamber.sweep(CONFIG))


def test_merge_refuses_what_the_tool_refuses_with_its_line(split, tmp_path):
    frames = [flowchamber.sweep(CONFIG, task=k, tasks=3) for k in range(3)]
    other = flowchamber.sweep(example_config(run={"total_time_s": 120.0, "times_s": [60.0, 120.0], "positions": [0.2, 0.5]},
                                             sweep={"shear_stress_dyn_per_cm2": [1.0, 2.0, 4.0],
                                                    "theta_fr_per_m": [5.0, 20.0, 35.0, 51.0]}), task=1, tasks=3)
    with pytest.raises(ValueError, match="share 1 of 3 is missing"):
        flowchamber.merge([frames[0], frames[2]])
    tool = cli("--merge", split / "part0.csv", split / "part2.csv", "--out", tmp_path / "m.csv")
    assert tool.returncode == 1 and "share 1 of 3 is missing" in tool.stderr
    with pytest.raises(ValueError, match=r"share 1 of 3 \(a frame\)\.csv is share 1 of 3 of config .*merge only the shares of one sweep"):
        flowchamber.merge([frames[0], other, frames[2]])
    damaged = (split / "part1.csv").read_text().replace(",5,", ",6,", 1)
    (tmp_path / "damaged.csv").write_text(damaged)
    with pytest.raises(ValueError, match=r"damaged.csv line [0-9]+: .*compute share 1 again"):
        flowchamber.merge([frames[0], tmp_path / "damaged.csv", frames[2]])
    with pytest.raises(TypeError, match="shares"):
        flowchamber.merge(str(split / "part0.csv"))
    with pytest.raises(TypeError, match=r"shares\[1\]"):
        flowchamber.merge([frames[0], flowchamber.sweep(CONFIG)])


def test_fast_shares_say_how_their_kernels_were_built_as_the_tools_do(tmp_path):
    """The module and the tool of one build compile the same fast kernels: a fast frame's share is the
    tool's, first line and all, and merges with the tool's; a share that says another build is
    refused as the tool refuses it."""
    (tmp_path / "run.toml").write_text(toml_text(CONFIG))
    for k in range(3):
        assert cli(tmp_path / "run.toml", "--fast-math", "--task", k, "--tasks", 3, "--out", tmp_path / f"fast{k}.csv").returncode == 0
    frame = flowchamber.sweep(CONFIG, task=1, tasks=3, fast_math=True, threads=2)
    flowchamber.write_share(frame, tmp_path / "frame1.csv")
    tools = (tmp_path / "fast1.csv").read_text()
    assert (tmp_path / "frame1.csv").read_text() == tools
    assert ", fast kernels " in tools.splitlines()[0]
    merged = flowchamber.merge([tmp_path / "fast0.csv", frame, tmp_path / "fast2.csv"])
    assert_same_frames(merged, flowchamber.merge([tmp_path / f"fast{k}.csv" for k in range(3)]))

    first, rest = tools.split("\n", 1)
    (tmp_path / "other1.csv").write_text(first[:first.index(", fast kernels ")] + ", fast kernels Clang 1.2.3 -O1 -ffp-contract=fast\n" + rest)
    shares = [tmp_path / "fast0.csv", tmp_path / "other1.csv", tmp_path / "fast2.csv"]
    tool = cli("--merge", *shares, "--out", tmp_path / "m.csv")
    assert tool.returncode == 1 and "by fast kernels built with Clang 1.2.3 -O1 -ffp-contract=fast" in tool.stderr
    with pytest.raises(ValueError) as refused:
        flowchamber.merge(shares)
    assert str(refused.value) in tool.stderr
    assert_same_frames(flowchamber.merge(shares, mixed_fast_math=True), merged)


@pytest.mark.parametrize("arguments, message", [
    ({"task": 1}, "task needs tasks"), ({"tasks": 3}, "needs task"), ({"task": 3, "tasks": 3}, "give task from 0 to 2"),
    ({"task": -1, "tasks": 3}, "task"), ({"task": 0, "tasks": 0}, "tasks")], ids=["task alone", "tasks alone",
                                                                           "task too large", "negative task", "no shares"])
def test_share_arguments_are_checked(arguments, message):
    with pytest.raises(ValueError, match=message):
        flowchamber.sweep(CONFIG, **arguments)
