"""flowchamber for Python: cell capture in a parallel-plate flow chamber, computed by the flowchamber library.

``sweep(config)`` runs a flowchamber-sweep config and gives its CSV as a pandas DataFrame.
Everything is computed by the same C++ library as the command-line tools; this package only
converts values on the way in and out. Computations release the GIL and stop on Ctrl+C.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Dict, Optional, Union

import numpy as np

from . import _core
from ._config import Config, config_message, config_source
from ._errors import IntegrationError

if TYPE_CHECKING:
    import pandas

__all__ = ["IntegrationError", "sweep"]


def _frame_or_columns(columns: Dict[str, object]) -> Union["pandas.DataFrame", Dict[str, np.ndarray]]:
    columns = {name: (np.array(values, dtype=object) if isinstance(values, list) else values)
               for name, values in columns.items()}
    try:
        import pandas
    except ImportError:
        return columns
    return pandas.DataFrame(columns)


def sweep(config: Config, *, threads: int = 0, engine: Optional[str] = None,
          keep_failed_points: bool = False) -> Union["pandas.DataFrame", Dict[str, np.ndarray]]:
    """Runs the sweep of a run config, as ``flowchamber-sweep CONFIG`` does.

    Args:
        config: a dict with the sections and keys of a flowchamber-sweep TOML file
            (``{"chamber": {...}, "flow": {...}, "rates": {...}, "run": {...}, "sweep": {...}}``),
            or the path of such a file. A ``data_file`` is found next to the file, or, for a dict,
            in the working folder.
        threads: threads to compute on; 0 for one per core (the sweep tool's ``--threads``).
        engine: ``"exact"`` or ``"ida"`` (the sweep tool's ``--engine``); None takes the config's
            ``[run] engine``, else exact steps.
        keep_failed_points: keep a sweep point whose integration fails as rows flagged
            ``failed`` with missing values, as the sweep tool writes them, instead of raising.

    Returns:
        One row per sweep point, time and position, with exactly the columns of the sweep tool's
        CSV and the same numbers: the nine parameters by their config keys (missing values NaN),
        ``time_s``, ``x_star``, the rolling, adherent and transmigrated cells per cm², the coupling
        steps and change, ``flags`` ("" when none) and ``sweep_point``. A pandas DataFrame, or a
        dict of numpy arrays in that order when pandas is not installed.

    Raises:
        ValueError: the config cannot be used; the message names the table and key.
        IntegrationError: a sweep point could not be integrated (unless keep_failed_points).
        KeyboardInterrupt: Ctrl+C; the sweep stops within a time step.
    """
    text, name, from_dict = config_source(config)
    try:
        columns = _core.sweep_config(text, name, threads=threads, engine=engine,
                                     keep_failed_points=keep_failed_points)
    except ValueError as error:
        raise ValueError(config_message(str(error), name, from_dict)) from None
    return _frame_or_columns(columns)
