"""Sweeps run without the GIL and stop on Ctrl+C, through flowchamber.sweep and flowchamber._core."""

from __future__ import annotations

import os
import signal
import threading
import time

import numpy as np
import pytest

import flowchamber
from conftest import example_config, read_example_chamber
from flowchamber import _core

BASE_RATES = [20.0, 500.0, 0.002, 0.001, 50.0]


class CoreSweeps:
    """flowchamber._core.sweep_points: given rate constants."""

    @staticmethod
    def long(points=40, coupling_steps=10):
        # Forty sweep points of an hour each, every time step split in ten: half a minute on one core.
        rates = np.array([[2.0 * i] + BASE_RATES[1:] for i in range(1, points + 1)])
        return _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 3600.0, rates,
                                  coupling_steps=coupling_steps, threads=1)

    @staticmethod
    def short():
        return _core.sweep_points(read_example_chamber(), 2.0, 5.0, 1.0, 300.0, np.array([BASE_RATES]),
                                  transmigration_time=600.0, steps=[60, 120, 180])

    @staticmethod
    def same(a, b):
        return all(np.array_equal(a[name], b[name]) for name in ("rolling", "adherent", "transmigrated"))


class ConfigSweeps:
    """flowchamber.sweep: a run config."""

    @staticmethod
    def long(points=40, coupling_steps=10):
        return flowchamber.sweep(example_config(
            run={"total_time_s": 3600.0, "coupling_steps": coupling_steps, "grid_points": 11, "engine": "ida"},
            sweep={"theta_fr_per_m": {"first": 2.0, "step": 2.0, "count": points}}), threads=1)

    @staticmethod
    def short():
        return flowchamber.sweep(example_config(run={"coupling_steps": 1, "grid_points": 11}))

    @staticmethod
    def same(a, b):
        return a.equals(b)


ENTRIES = [CoreSweeps, ConfigSweeps]


@pytest.fixture
def ctrl_c_handler():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.__name__)
def test_ctrl_c_stops_a_long_sweep_and_the_next_sweep_runs_as_ever(entry, ctrl_c_handler):
    before = entry.short()
    timer = threading.Timer(0.5, os.kill, args=(os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            entry.long()
    finally:
        timer.cancel()
    # The whole sweep takes about half a minute; stopped, the call returns within a time step or two
    # of the signal. The limit is generous so that a busy machine does not fail the test.
    assert time.monotonic() - started < 10.0
    assert entry.same(entry.short(), before)


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.__name__)
def test_two_sweeps_in_two_python_threads_run_at_once(entry):
    alone = {"long": entry.long(points=10, coupling_steps=1), "short": entry.short()}
    results = {}
    entering = threading.Event()

    def run_long():
        entering.set()
        results["long"] = entry.long(points=10, coupling_steps=1)

    other = threading.Thread(target=run_long)
    other.start()
    entering.wait()
    # Were the GIL held during the long sweep, this thread would not wake before it ended.
    time.sleep(0.2)
    results["short"] = entry.short()
    long_still_running = other.is_alive()
    other.join()
    assert long_still_running, "the short sweep ended only after the long one: the GIL was held"
    for which in ("long", "short"):
        assert entry.same(results[which], alone[which]), which
