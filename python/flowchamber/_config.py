"""Run configs given as a dict or as the path of a TOML file, handed to the library as TOML text.

The library's config reader checks everything; this only writes a dict in TOML so that a dict and
the file it mirrors are read by the same code and give the same numbers.
"""

from __future__ import annotations

import json
import math
import numbers
import os
import pathlib
import re
from typing import Any, Mapping, Union

Config = Union[Mapping[str, Any], str, "os.PathLike[str]"]

# The name that messages about a config given as a dict use for it.
DICT_NAME = "config"

_BARE_KEY = re.compile(r"^[A-Za-z0-9_-]+$")


def _key(key: Any) -> str:
    if not isinstance(key, str):
        raise ValueError(f"{DICT_NAME}: key {key!r} is not a text; keys of a config are texts")
    return key if _BARE_KEY.match(key) else _string(key)


def _string(text: str) -> str:
    # JSON's escapes are all TOML escapes; DEL is the one control character JSON leaves as it is.
    return json.dumps(text, ensure_ascii=False).replace("\x7f", "\\u007F")


def _value(value: Any, where: str) -> str:
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        number = float(value)
        if math.isnan(number):
            return "nan"
        if math.isinf(number):
            return "inf" if number > 0 else "-inf"
        return repr(number)
    if isinstance(value, str):
        return _string(value)
    if isinstance(value, Mapping):
        return "{ " + ", ".join(f"{_key(k)} = {_value(v, f'{where}.{k}')}" for k, v in value.items()) + " }"
    if isinstance(value, (list, tuple)) or (hasattr(value, "tolist") and hasattr(value, "ndim")):
        items = value.tolist() if hasattr(value, "tolist") else value
        return "[" + ", ".join(_value(item, where) for item in items) + "]"
    raise ValueError(f"{DICT_NAME}: {where} is of type {type(value).__name__}; give a number, a text, a boolean, "
                     "a list or a dict")


def toml_text(config: Mapping[str, Any]) -> str:
    """The config as TOML: top-level values first, then one [table] per dict, deeper dicts inline."""
    lines = []
    tables = []
    for key, value in config.items():
        if isinstance(value, Mapping):
            tables.append((key, value))
        else:
            lines.append(f"{_key(key)} = {_value(value, str(key))}")
    for name, table in tables:
        lines.append(f"[{_key(name)}]")
        lines.extend(f"{_key(key)} = {_value(value, f'[{name}] {key}')}" for key, value in table.items())
    return "\n".join(lines) + "\n"


def config_source(config: Config) -> tuple[str, str, bool]:
    """TOML text and the name the library's messages give it, and whether it came from a dict.

    A path is read as it is (a data_file in it is found next to it); a dict is written as TOML.
    """
    if isinstance(config, Mapping):
        return toml_text(config), DICT_NAME, True
    if isinstance(config, (str, os.PathLike)):
        path = pathlib.Path(config)
        return path.read_text(encoding="utf-8"), str(path), False
    raise TypeError(f"config: expected a dict or the path of a TOML file, got {type(config).__name__}")


def config_message(message: str, name: str, from_dict: bool) -> str:
    """The library's message about a config; for a dict without the line of the TOML written for it."""
    if from_dict:
        return re.sub(rf"^{re.escape(name)} line \d+: ", f"{name}: ", message)
    return message
