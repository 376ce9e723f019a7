"""The type stub of flowchamber._core describes the functions the extension really has."""

from __future__ import annotations

import ast
import pathlib

import pytest

import flowchamber
from flowchamber import _core

STUB = pathlib.Path(flowchamber.__file__).with_name("_core.pyi")


def split_top_level(text: str) -> list[str]:
    parts, depth, current = [], 0, ""
    for char in text:
        if char in "([":
            depth += 1
        elif char in ")]":
            depth -= 1
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += char
    return parts + ([current.strip()] if current.strip() else [])


def module_parameters(function) -> list[tuple[str, str | None]]:
    """(name, default) of each parameter, "*" for the start of the keyword-only ones, from pybind11's signature line."""
    line = function.__doc__.splitlines()[0]
    inside = line[line.index("(") + 1:line.rindex(") ->")]
    result = []
    for part in split_top_level(inside):
        name, _, rest = part.partition(":")
        default = rest.split("=", 1)[1].strip() if "=" in rest else None
        result.append((name.strip(), default))
    return result


def stub_functions() -> dict[str, ast.FunctionDef]:
    tree = ast.parse(STUB.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


def stub_parameters(node: ast.FunctionDef) -> list[tuple[str, str | None]]:
    positional = node.args.args
    defaults = [None] * (len(positional) - len(node.args.defaults)) + node.args.defaults
    result = [(a.arg, d) for a, d in zip(positional, defaults)]
    if node.args.kwonlyargs:
        result.append(("*", None))
        result += list(zip((a.arg for a in node.args.kwonlyargs), node.args.kw_defaults))
    return [(name, None if d is None else repr(ast.literal_eval(d))) for name, d in result]


def test_the_stub_names_every_function_of_the_extension():
    public = {name for name in dir(_core) if not name.startswith("_")}
    assert set(stub_functions()) == public


@pytest.mark.parametrize("name", sorted(stub_functions()))
def test_stub_parameters_match_the_extension(name):
    assert stub_parameters(stub_functions()[name]) == module_parameters(getattr(_core, name))
