"""What the tests of the Python module share: where the built programs are, and running them."""

from __future__ import annotations

import copy
import os
import pathlib
import shutil
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
# The build folder that made the module under test; ctest says which, by hand it is build/.
BUILD_DIR = pathlib.Path(os.environ.get("FLOWCHAMBER_BUILD_DIR", SOURCE_DIR / "build"))

def read_example_chamber() -> list[float]:
    """The nine values of examples/DATA.TXT, in its order and units."""
    lines = (SOURCE_DIR / "examples" / "DATA.TXT").read_text().splitlines()
    return [float(line.split()[0]) for line in lines[:9]]


def built_program(name: str) -> pathlib.Path:
    program = BUILD_DIR / name
    if not program.exists():
        pytest.fail(f"{program} is not built: build the project first (cmake --build build)")
    return program


CHAMBER_KEYS = ["half_height_inch", "width_cm", "length_cm", "viscosity_cp", "cell_density_g_per_ml",
                "medium_density_g_per_ml", "cell_radius_um", "microvilli_length_um", "max_occupied_fraction"]


def example_config(**sections):
    """A run config of the example chamber at 2 dyn/cm^2 over 300 s; sections update its tables, and a
    swept key leaves [flow] or [rates]."""
    config = {
        "chamber": dict(zip(CHAMBER_KEYS, read_example_chamber())),
        "flow": {"shear_stress_dyn_per_cm2": 2.0, "rolling_velocity_um_per_s": 5.0,
                 "inlet_concentration_million_per_ml": 1.0},
        "rates": {"theta_fr_per_m": 20.0, "theta_ra_per_m": 500.0, "theta_cc": 0.002, "theta_ar_per_s": 0.001,
                  "theta_rf_per_m": 50.0, "transmigration_time_s": 600.0},
        "run": {"total_time_s": 300.0},
    }
    for name, entries in sections.items():
        config.setdefault(name, {}).update(entries)
    for name in ("flow", "rates"):
        for key in sections.get("sweep", {}):
            config[name].pop(key, None)
    return config


def without(config, table, key):
    """The config without one key."""
    config = copy.deepcopy(config)
    del config[table][key]
    return config


class DialogueRun:
    """One run of the dialogue program in a folder of its own with the example DATA.TXT."""

    def __init__(self, folder: pathlib.Path, answers: str) -> None:
        shutil.copy(SOURCE_DIR / "examples" / "DATA.TXT", folder / "DATA.TXT")
        done = subprocess.run([str(built_program("flowchamber"))], input=answers, text=True, cwd=folder,
                              capture_output=True, timeout=300)
        self.folder = folder
        self.status = done.returncode
        self.stderr = done.stderr

    def results(self, run_number: int) -> str:
        return (self.folder / f"RUN{run_number:02d}.TXT").read_text()


@pytest.fixture
def dialogue(tmp_path: pathlib.Path):
    def run(answers: str) -> DialogueRun:
        return DialogueRun(tmp_path, answers)
    return run
