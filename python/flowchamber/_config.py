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
import stat
from typing import Any, Mapping, Optional, Union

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
    try:
        return _toml_text(config)
    except RecursionError:
        raise ValueError(f"{DICT_NAME}: the dict is nested too deeply for a run config, which nests a few "
                         "levels; flatten it") from None


def _toml_text(config: Mapping[str, Any]) -> str:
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
        return read_bounded(path, CONFIG_LIMIT, "config", "run config"), str(path), False
    raise TypeError(f"config: expected a dict or the path of a TOML file, got {type(config).__name__}")


# A run config, even with long [sweep] lists, is a few thousand lines; the tools read 16 MiB at most.
CONFIG_LIMIT = 16 << 20


def read_bounded(path: pathlib.Path, limit: int, argument: str, what: str) -> str:
    """The text of a file, refused when it is a named pipe (which would be waited on for ever), a
    socket or a folder, or larger than limit bytes (a device that never ends, such as /dev/zero)."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise
    except OSError as error:
        raise ValueError(f"{argument}: {path} cannot be read: {error.strerror}; give the path of a {what}") from None
    if stat.S_ISDIR(mode) or stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
        kind = "a folder" if stat.S_ISDIR(mode) else "a named pipe" if stat.S_ISFIFO(mode) else "a socket"
        raise ValueError(f"{argument}: {path} is {kind}, not a file; give the path of a {what}")
    with open(path, "rb") as file:
        data = file.read(limit + 1)
    if len(data) > limit:
        raise ValueError(f"{argument}: {path} is larger than {limit >> 20} MiB, which no {what} is; "
                         f"give the path of a {what}")
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise ValueError(f"{argument}: {path} is not UTF-8 text (byte {error.start + 1}); "
                         f"save it as UTF-8") from None


def config_message(message: str, name: str, from_dict: bool, text: Optional[str] = None) -> str:
    """The library's message about a config; for a dict without the line of the TOML written for it.

    A message that names no key (TOML the reader refuses as such) names the key of that line of
    the TOML written for the dict instead, when the text is given.
    """
    if not from_dict:
        return message
    match = re.match(rf"^{re.escape(name)} line (\d+): ", message)
    if match is None:
        return message
    rest = message[match.end():]
    label = _key_on_line(text, int(match.group(1))) if text is not None else None
    if label and not rest.startswith(label) and not rest.startswith("["):
        return f"{name}: {label}: {rest}"
    return f"{name}: {rest}"


def _key_on_line(text: str, number: int) -> Optional[str]:
    """The key that a line of the TOML written by toml_text sets, as messages name it."""
    lines = text.split("\n")
    if not 1 <= number <= len(lines):
        return None
    table = None
    for line in lines[:number - 1]:
        if line.startswith("["):
            table = line
    line = lines[number - 1]
    if line.startswith("["):
        return line
    key = line.split(" = ", 1)[0]
    return f"{table} {key}" if table else key


def check_count(argument: str, value: Any, least: int, most: int, none_allowed: bool = False) -> Optional[int]:
    """A whole-number argument such as threads or starts, as the tools' options take it."""
    if value is None and none_allowed:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{argument}: expected a whole number from {least} to {most}"
                        f"{' or None' if none_allowed else ''}, got {type(value).__name__}")
    if not least <= int(value) <= most:
        shown = str(int(value))
        shown = shown if len(shown) <= 20 else shown[:20] + "..."
        raise ValueError(f"{argument}: {shown} is not allowed; give a whole number from {least} to {most}")
    return int(value)


def check_flag(argument: str, value: Any) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{argument}: expected True or False, got {type(value).__name__}")
    return value


def check_engine(value: Any) -> Optional[str]:
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"engine: expected \"exact\", \"ida\" or None, got {type(value).__name__}")
    if value not in ("exact", "ida"):
        raise ValueError(f"engine: expected \"exact\" or \"ida\", got {value[:20]!r}")
    return value
