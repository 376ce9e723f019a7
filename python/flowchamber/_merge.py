"""merge(): the shares of a split sweep put together, as ``flowchamber-sweep --merge`` does."""

from __future__ import annotations

import io
import os
import pathlib
import tempfile
from typing import Sequence, Union

from . import _core

Share = Union[str, os.PathLike, "pandas.DataFrame"]


def write_share(frame: "pandas.DataFrame", path: Union[str, os.PathLike]) -> None:
    """Writes a share that ``sweep(config, task=K, tasks=M)`` returned to ``path`` as the CSV that
    ``flowchamber-sweep --task K --tasks M --out PATH`` writes, byte for byte (first line and all), so
    that ``merge`` and ``flowchamber-sweep --merge`` take it. The file appears under its name only
    when it is whole."""
    identity = getattr(frame, "attrs", {}).get("flowchamber_share")
    if identity is None:
        raise TypeError("frame: expected a frame of flowchamber.sweep(config, task=K, tasks=M)")
    columns = {name: frame[name].to_numpy() for name in frame.columns}
    columns["flags"] = [str(flag) for flag in frame["flags"]]
    text = _core.share_text(columns, identity["task"], identity["tasks"], identity["config"], identity["sweep_points"])
    path = pathlib.Path(path)
    hidden = path.with_name(f".{path.name}.writing")
    hidden.write_text(text)
    os.replace(hidden, path)


def merge(shares: Sequence[Share], *, out: Union[str, os.PathLike, None] = None,
          mixed_fast_math: bool = False) -> "pandas.DataFrame":
    """Puts the shares of one split sweep together, as ``flowchamber-sweep --merge`` does.

    Args:
        shares: the shares, in any order: paths of the CSV files that ``flowchamber-sweep --task K
            --tasks M`` wrote, or the frames that ``sweep(config, task=K, tasks=M)`` returned (they
            carry the share's first line in ``attrs["flowchamber_share"]``), or both mixed.
        out: also write the merged CSV there, byte for byte as ``flowchamber-sweep --merge ... --out``.
        mixed_fast_math: merge shares of the fast arithmetic computed on processors of different
            vector paths (``--mixed-fast-math``).

    Returns:
        The sweep as one frame: the merged CSV of the sweep tool read back exactly (its values are
        those of ``sweep(config)``; flags "" when none).

    Raises:
        ValueError: shares that do not belong together, missing or repeated shares, a damaged share:
            the merge tool's line, naming the share (a frame as "share K of M (a frame)").
        TypeError: an item that is neither a path nor a frame of ``sweep``.
    """
    import pandas

    if isinstance(shares, (str, os.PathLike)) or not hasattr(shares, "__iter__"):
        raise TypeError("shares: expected a list of share CSV paths or frames of flowchamber.sweep(task=..., tasks=...)")
    shares = list(shares)
    with tempfile.TemporaryDirectory(prefix="flowchamber-merge-") as folder:
        paths = []
        for k, share in enumerate(shares):
            if isinstance(share, (str, os.PathLike)):
                paths.append(os.fspath(share))
                continue
            identity = getattr(share, "attrs", {}).get("flowchamber_share") if isinstance(share, pandas.DataFrame) else None
            if identity is None:
                raise TypeError(f"shares[{k}]: expected a share CSV path or a frame of flowchamber.sweep(task=..., "
                                f"tasks=...), got {type(share).__name__}")
            path = pathlib.Path(folder) / f"share {identity['task']} of {identity['tasks']} (a frame).csv"
            write_share(share, path)
            paths.append(str(path))
        try:
            merged = _core.merge_share_files(paths, mixed_fast_math=bool(mixed_fast_math))
        except ValueError as error:
            raise ValueError(str(error).replace(folder + os.sep, "")) from None
    if out is not None:
        out = pathlib.Path(out)
        hidden = out.with_name(f".{out.name}.writing")
        hidden.write_text(merged)
        os.replace(hidden, out)
    return read_sweep_csv(io.StringIO(merged))


def read_sweep_csv(source) -> "pandas.DataFrame":
    """A sweep's CSV read back exactly: every number as the double it was written from, empty value
    fields as NaN, flags as texts ("" when none)."""
    import pandas

    frame = pandas.read_csv(source, float_precision="round_trip", keep_default_na=False, na_values={
        column["name"]: [""] for column in _core.sweep_columns() if column["can_be_empty"]},
        dtype={"flags": str})
    return frame
