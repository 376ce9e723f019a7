"""flowchamber._core, the library's sweep over given rate constants, against the dialogue program."""

from __future__ import annotations

import re

import numpy as np
import pytest

from conftest import read_example_chamber
from flowchamber import IntegrationError, _core

CENTRE = 5  # grid point 6 of 11, x* = 0.5


def answers_file(name: str) -> str:
    from conftest import SOURCE_DIR
    return (SOURCE_DIR / "examples" / f"{name}.answers").read_text()


def table(results: str, number: str) -> np.ndarray:
    """The 10 x 10 values of a table of a results file: rows as printed, columns after the row value."""
    lines = results.splitlines()
    start = next(k for k, line in enumerate(lines) if line.startswith(f" Table {number}:"))
    rows = [line.split()[-10:] for line in lines[start + 3:start + 13]]
    return np.array(rows, dtype=float)


# The example runs of the dialogue program, each as the same sweep through the module:
# the rate constants of each sweep point, where the tables read the states, and how a
# table's [row, column] is found in the module's [point, observation, grid point].
def fr_ra():
    rates = [[5.0 * i, 100.0 * j, 0.002, 0.001, 50.0] for i in range(1, 11) for j in range(1, 11)]
    return dict(run=3, rates=rates, transmigration_time=600.0, steps=None,
                cell=lambda d, r, c: d[10 * r + c, -1, CENTRE])


def t_theta_fr():
    rates = [[5.0 * i, 500.0, 0.002, 0.001, 50.0] for i in range(1, 11)]
    return dict(run=1, rates=rates, transmigration_time=600.0, steps=[18 * j for j in range(1, 11)],
                cell=lambda d, r, c: d[c, r, CENTRE])


def x_theta_cc():
    rates = [[20.0, 500.0, 0.001 * i, 0.001, 50.0] for i in range(1, 11)]
    return dict(run=2, rates=rates, transmigration_time=None, steps=None,
                cell=lambda d, r, c: d[c, -1, r + 1])


@pytest.mark.parametrize("example", [fr_ra, t_theta_fr, x_theta_cc], ids=lambda f: f.__name__)
def test_sweep_points_give_the_dialogue_programs_tables(example, dialogue):
    case = example()
    run = dialogue(answers_file(example.__name__))
    assert run.status == 0, run.stderr
    results = run.results(case["run"])

    got = _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 300.0, np.array(case["rates"]),
                             transmigration_time=case["transmigration_time"], steps=case["steps"], threads=2)

    tables = [("I", got["rolling"]), ("II", got["adherent"])]
    if case["transmigration_time"] is not None:
        tables.append(("III", got["transmigrated"]))
    for number, densities in tables:
        printed = table(results, number)
        ours = np.array([[case["cell"](densities, r, c) for c in range(10)] for r in range(10)])
        # The tables print three decimals.
        np.testing.assert_allclose(ours, printed, rtol=0, atol=0.0005 + 1e-12 * np.abs(printed).max(),
                                   err_msg=f"Table {number}")
        assert np.all(printed > 0), f"Table {number} of the example has no capture to compare"


def test_times_between_time_steps_lie_between_the_states_at_the_steps():
    rates = np.array([[20.0, 500.0, 0.002, 0.001, 50.0]])
    at_steps = _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 300.0, rates, steps=[10, 11, 12])
    step_seconds = at_steps["time"][1] - at_steps["time"][0]
    at_times = _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 300.0, rates,
                                  times=[at_steps["time"][1], at_steps["time"][1] + 0.5 * step_seconds])
    # Within a millionth of a step, a time of flow is the end of that time step.
    np.testing.assert_allclose(at_times["adherent"][0, 0], at_steps["adherent"][0, 1], rtol=1e-12)
    # Adherent cells only gather here: half a step on lies strictly between the steps' ends.
    middle = at_times["adherent"][0, 1, 1:]
    assert np.all(at_steps["adherent"][0, 1, 1:] < middle) and np.all(middle < at_steps["adherent"][0, 2, 1:])


@pytest.mark.parametrize("engine", ["ida", "exact"])
def test_thread_count_does_not_change_the_numbers(engine):
    rates = np.array([[5.0 * i, 500.0, 0.002, 0.001, 50.0] for i in range(1, 7)])
    one, two = (_core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 300.0, rates, transmigration_time=600.0,
                                   engine=engine, threads=threads) for threads in (1, 2))
    for name in ("rolling", "adherent", "transmigrated"):
        assert np.array_equal(one[name], two[name]), name
        assert np.all(one[name][:, :, 1:] > 0), name


def test_points_side_by_side_on_the_exact_engine_are_each_point_alone():
    # Eleven points: a block of eight stepped together in the vector lanes and a block of three.
    rates = np.array([[4.0 * i, 100.0 + 40.0 * i, 0.002, 0.001, 50.0] for i in range(1, 12)])
    call = dict(chamber=read_example_chamber(), shear_stress=2.0, rolling_velocity=5.0, inlet_concentration=1.0,
                total_time=300.0, transmigration_time=600.0, steps=[10, 50, 180], engine="exact")
    together = _core.sweep_points(rates=rates, threads=2, **call)
    for k, row in enumerate(rates):
        alone = _core.sweep_points(rates=row[None, :], threads=1, **call)
        for name in ("rolling", "adherent", "transmigrated"):
            assert np.array_equal(together[name][k], alone[name][0]), (k, name)
    # A point that runs away in the middle of a block is the one named.
    rates[9, 0] = 1700.0
    with pytest.raises(IntegrationError) as raised:
        _core.sweep_points(rates=rates, threads=2, **call)
    assert raised.value.point == 9


@pytest.mark.parametrize("arguments, named", [
    (dict(chamber=[0.005, 1.0]), "chamber"),
    (dict(rates=np.ones((3, 4))), "rates"),
    (dict(engine="euler"), "engine"),
    (dict(steps=[0]), "steps"),
    (dict(steps=[181]), "steps"),
    (dict(times=[400.0]), "times"),
    (dict(steps=[1], times=[1.0]), "steps and times"),
    (dict(coupling_steps=0), "coupling_steps"),
], ids=lambda value: value if isinstance(value, str) else None)
def test_unusable_arguments_raise_value_error_naming_them(arguments, named):
    call = dict(chamber=read_example_chamber(), shear_stress=2.0, rolling_velocity=5.0, inlet_concentration=1.0,
                total_time=300.0, rates=np.array([[20.0, 500.0, 0.002, 0.001, 50.0]]))
    call.update(arguments)
    with pytest.raises(ValueError, match=f"^{named}:"):
        _core.sweep_points(**call)


def test_a_failing_sweep_point_raises_integration_error_where_the_dialogue_program_stops(dialogue):
    # Capture into rolling so fast that the exchange once per time step blows up.
    run = dialogue("8\n2\n5\n1\n1\n300\n1\n1700\n500\n0.002\n0.001\n50\n0\n")
    assert run.status == 1
    stop = re.search(r"failed in the (\S+) system at ([\d.]+) s of flow \(time step (\d+) of (\d+)\)", run.stderr)
    assert stop, run.stderr

    rates = np.array([[20.0, 500.0, 0.002, 0.001, 50.0], [1700.0, 500.0, 0.002, 0.001, 50.0],
                      [20.0, 500.0, 0.002, 0.001, 50.0]])
    with pytest.raises(IntegrationError) as raised:
        _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 300.0, rates, threads=2)
    error = raised.value
    assert (error.system, f"{error.time:.1f}", error.step, error.step_count) == \
        (stop[1], stop[2], int(stop[3]), int(stop[4]))
    assert error.point == 1
    assert error.values == dict(Theta_fr=1700.0, Theta_ra=500.0, Theta_cc=0.002, Theta_ar=0.001, Theta_rf=50.0)
    assert error.integrator_message.startswith("IDA_")
    assert f"{stop[1]} system" in str(error) and "sweep point 1" in str(error)
