"""Builds flowchamber._core with the project's own CMake build, so that the module pip installs
is the very target that the tests run; the rest of the metadata is in pyproject.toml."""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
# The flowchamber source tree that this folder belongs to; the module links its library layers.
PROJECT = pathlib.Path(os.environ.get("FLOWCHAMBER_SOURCE_DIR", HERE.parent))


def project_version() -> str:
    text = (PROJECT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(flowchamber VERSION ([\d.]+)", text)
    if not found:
        sys.exit(f"setup.py: no flowchamber project version in {PROJECT / 'CMakeLists.txt'}; "
                 "set FLOWCHAMBER_SOURCE_DIR to the flowchamber source tree")
    return found[1]


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        configure = ["cmake", "-S", str(PROJECT), "-B", str(build_dir), *generator,
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DFLOWCHAMBER_TESTS=OFF", "-DFLOWCHAMBER_BENCH=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "flowchamber_python"], check=True)
        name = pathlib.Path(self.get_ext_filename(ext.name)).name
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / "python" / "flowchamber" / name, target)


setup(version=project_version(), ext_modules=[CMakeExtension("flowchamber._core")], cmdclass={"build_ext": CMakeBuild})
