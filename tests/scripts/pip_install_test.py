#!/usr/bin/python3
"""The Python guide's install, as written: its lines that make a virtual environment under ~/venvs
and pip install the module into it, run in a fresh copy of the project with a home folder of the
test's own, offline (PyPI cannot be reached: the build tools are Debian's). Then the module is
imported from that environment, not from the build or the source tree, and the guide's examples are
run with it from the project folder: the first as it stands, and the complete example, which must
print what the guide shows (the output that scripts/readme-excerpts made with the build's module).

    pip_install_test.py SOURCE
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from guide_pages import commands, copy_tree, excerpt, python_blocks

# The install compiles the library as the build does; two compile jobs keep it beside ctest's own
# jobs on a two-core CI machine. A caller's CMAKE_BUILD_PARALLEL_LEVEL is kept.
BUILD_JOBS = "2"


def run(what, command, **kwargs):
    """Runs `command`; on failure, ends the test with the command's last lines."""
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)
    if done.returncode != 0:
        tail = (done.stdout + done.stderr).strip().splitlines()[-15:]
        sys.exit(f"FAILED: {what} ended with status {done.returncode}:\n" + "\n".join(tail))
    return done.stdout


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="flowchamber-pip-install-"))
    try:
        tree, home = work / "tree", work / "home"
        home.mkdir()
        copy_tree(source, tree)
        guide = tree / "docs" / "python.md"
        install = [c for c in commands(guide) if "venvs/" in c]
        if len(install) < 2 or not any("pip install" in c for c in install):
            sys.exit(f"FAILED: {guide.relative_to(tree)} has no lines that make a venv under ~/venvs and pip install into it")
        # What the guide says scripts/bootstrap installs for it must be in its list: with no index,
        # the build backend and its tools come from Debian alone.
        named = re.search(r"`scripts/bootstrap` installs ([^)]*)\)", " ".join(guide.read_text().split()))
        if not named:
            sys.exit(f"FAILED: {guide.relative_to(tree)} does not say what scripts/bootstrap installs for pip")
        listed = set(re.findall(r"[\w.+-]+", re.search(r"^packages=\((.*?)\)", (tree / "scripts" / "bootstrap").read_text(),
                                                     re.M | re.S).group(1)))
        missing = [name for name in re.split(r",\s*|\s+and\s+", named.group(1)) if name not in listed]
        if missing:
            sys.exit("FAILED: the Python guide says scripts/bootstrap installs " + ", ".join(missing) + ", which it does not")
        env = {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "VIRTUAL_ENV")}
        env.update(HOME=str(home), PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
                   MPLBACKEND="Agg", PYTHONDONTWRITEBYTECODE="1")
        env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", BUILD_JOBS)
        for command in install:
            run(f"`{command}`", ["bash", "-euo", "pipefail", "-c", command], cwd=tree, env=env, timeout=900)
            print(f"ok: {command}")
        venvs = list((home / "venvs").glob("*/bin/python"))
        if len(venvs) != 1:
            sys.exit(f"FAILED: the guide's lines made {len(venvs)} virtual environments under ~/venvs, not one")
        python = venvs[0]
        where = run("importing flowchamber from the venv",
                    [str(python), "-c", "import flowchamber, flowchamber._core as c; print(flowchamber.__file__); print(c.__file__)"],
                    cwd=tree, env=env).split()
        venv = python.parent.parent
        if not all(pathlib.Path(w).resolve().is_relative_to(venv.resolve()) for w in where):
            sys.exit(f"FAILED: the venv's python imported flowchamber from {where}, not from the venv {venv}")
        print(f"ok: the venv imports flowchamber from {where[0]}")

        blocks = python_blocks(guide)
        run("the guide's first example", [str(python), "-c", blocks[0]], cwd=tree, env=env, timeout=300)
        print("ok: the guide's first example ran with the installed module")
        complete = next(b for b in blocks if "print(" in b and "sweep points" in b)
        printed = [line.rstrip() for line in run("the guide's complete example", [str(python), "-c", complete],
                                                   cwd=tree, env=env, timeout=300).splitlines()]
        shown = excerpt(guide, "python-sweep")
        if printed != shown:
            sys.exit("FAILED: the installed module's complete example prints\n" + "\n".join(printed) +
                     "\nwhere the guide shows\n" + "\n".join(shown))
        print("ok: the installed module prints what the guide shows")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
