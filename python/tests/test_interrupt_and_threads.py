"""A sweep runs without the GIL and stops on Ctrl+C, through flowchamber._core."""

from __future__ import annotations

import os
import signal
import threading
import time

import numpy as np
import pytest

from conftest import read_example_chamber
from flowchamber import _core

BASE_RATES = [20.0, 500.0, 0.002, 0.001, 50.0]


def rates_over_theta_fr(count: int) -> np.ndarray:
    return np.array([[2.0 * i] + BASE_RATES[1:] for i in range(1, count + 1)])


def long_sweep(**options):
    # Forty sweep points of an hour each, every time step split in ten: half a minute on one core.
    return _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 3600.0, rates_over_theta_fr(40),
                              coupling_steps=10, threads=1, **options)


def short_sweep():
    return _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 300.0, np.array([BASE_RATES]),
                              transmigration_time=600.0, steps=[60, 120, 180])


@pytest.fixture
def ctrl_c_handler():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_a_long_sweep_and_the_next_sweep_runs_as_ever(ctrl_c_handler):
    before = short_sweep()
    timer = threading.Timer(0.5, os.kill, args=(os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            long_sweep()
    finally:
        timer.cancel()
    # The whole sweep takes about half a minute; stopped, the call returns within a time step or two
    # of the signal. The limit is generous so that a busy machine does not fail the test.
    assert time.monotonic() - started < 10.0
    after = short_sweep()
    for name in ("rolling", "adherent", "transmigrated"):
        assert np.array_equal(before[name], after[name]), name


def test_two_sweeps_in_two_python_threads_run_at_once():
    alone = {"long": _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 3600.0,
                                        rates_over_theta_fr(10), threads=1),
             "short": short_sweep()}
    results = {}
    entering = threading.Event()

    def run_long():
        entering.set()
        results["long"] = _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 3600.0,
                                             rates_over_theta_fr(10), threads=1)

    other = threading.Thread(target=run_long)
    other.start()
    entering.wait()
    # Were the GIL held during the long sweep, this thread would not wake before it ended.
    time.sleep(0.2)
    results["short"] = short_sweep()
    long_still_running = other.is_alive()
    other.join()
    assert long_still_running, "the short sweep ended only after the long one: the GIL was held"
    for which in ("long", "short"):
        for name in ("rolling", "adherent"):
            assert np.array_equal(results[which][name], alone[which][name]), (which, name)
