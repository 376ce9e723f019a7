"""What the tests of the Python module share: where the built programs are, and running them."""

from __future__ import annotations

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
