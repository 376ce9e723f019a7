"""The flowchamber library's computation, called from Python; use the functions of flowchamber."""

from typing import Any, Sequence, TypedDict

import numpy as np
import numpy.typing as npt

class SweepPointDensities(TypedDict):
    rolling: npt.NDArray[np.float64]  # cells/cm^2, shape (points, observations, 11)
    adherent: npt.NDArray[np.float64]
    transmigrated: npt.NDArray[np.float64]
    time: npt.NDArray[np.float64]  # s, one per observation
    position: npt.NDArray[np.float64]  # x* of the 11 grid points
    time_step_count: int

def sweep_points(
    chamber: Sequence[float],
    shear_stress: float,
    rolling_velocity: float,
    inlet_concentration: float,
    total_time: float,
    rates: npt.ArrayLike,
    *,
    transmigration_time: float | None = None,
    steps: Sequence[int] | None = None,
    times: Sequence[float] | None = None,
    coupling_steps: int = 1,
    engine: str = "ida",
    threads: int = 0,
) -> SweepPointDensities:
    """Integrates the adhesion model at each sweep point (a row of rates: Theta_fr, Theta_ra,
    Theta_cc, Theta_ar, Theta_rf) from an empty chamber; see the module's docstring."""

class SweepColumn(TypedDict):
    name: str
    unit: str  # "" for none
    holds: str
    can_be_empty: bool  # a missing value leaves the field empty

def sweep_columns() -> list[SweepColumn]:
    """The columns of a sweep's rows in their order, as the sweep tool's CSV has them."""

def sweep_config(
    toml_text: str,
    file_name: str,
    *,
    threads: int = 0,
    engine: str | None = None,
    keep_failed_points: bool = False,
    fast_math: bool = False,
    task: int = 0,
    tasks: int = 1,
    times: Sequence[float] | None = None,
    positions: Sequence[float] | None = None,
) -> dict[str, npt.NDArray[np.generic] | tuple[npt.NDArray[np.int8], list[str]]]:
    """Runs the sweep of a run config given as TOML text with the sweep library; the columns of the
    sweep tool's CSV in its order, the flags as their codes and the texts they stand for, only the
    rows at the given times and positions. See flowchamber.sweep."""

def share_identity(toml_text: str, file_name: str, *, engine: str | None = None, fast_math: bool = False) -> dict[str, object]:
    """The fingerprint ("config") and "sweep_points" that a share of this config carries."""

def share_text(columns: dict[str, object], task: int, tasks: int, fingerprint: str, points: int) -> str:
    """The CSV of a share as flowchamber-sweep --task K --tasks M writes it, from sweep_config's columns."""

def merge_share_files(paths: list[str], *, mixed_fast_math: bool = False) -> str:
    """flowchamber-sweep --merge of the share files: the merged CSV's text. See flowchamber.merge."""

def fit_config(
    toml_text: str,
    file_name: str,
    measurements_text: str,
    measurements_name: str,
    *,
    starts: int | None = None,
    threads: int | None = None,
    ida_check: bool = False,
) -> dict[str, Any]:
    """Fits the free constants of a run config with [fit] to measurements in the fitting tool's
    CSV format with the fit library. See flowchamber.fit."""

def design_config(
    toml_text: str,
    file_name: str,
    *,
    fit_json: str | None = None,
    measurements_text: str | None = None,
    threads: int | None = None,
) -> dict[str, str]:
    """Makes the design of a run config with [fit] and [design] with the fitting library: the tool's
    table, JSON and planned measurements. See flowchamber.design."""

def count_fields(toml_text: str, file_name: str) -> dict[str, Any]:
    """Counts the tracked cells of a FIELDS.toml given as TOML text with the counting library: the
    counts in the fit's measurements format, each track's state and the rule's lines. See
    flowchamber.count."""
