"""examples/notebook.py runs as a plain script: it sweeps, draws and fits."""

from __future__ import annotations

import os
import subprocess
import sys

import flowchamber
from conftest import SOURCE_DIR


def test_the_notebook_runs_as_a_script_and_draws_its_picture(tmp_path):
    picture = tmp_path / "notebook.png"
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(flowchamber.__path__[0].rsplit(os.sep, 1)[0]), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "notebook.py"), str(picture)],
                          cwd=tmp_path, env=environment, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert picture.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    # The fit's table and the three estimates, each pinned down by the example measurements.
    assert "theta_fr_per_m" in done.stdout and done.stdout.count("identifiable: yes") == 3, done.stdout
