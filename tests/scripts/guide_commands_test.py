#!/usr/bin/python3
"""Every command of the README and the guides in docs/ (the lines of their ```sh blocks) runs as
written in a fresh copy of the project (its files as git knows them), with the build of this tree
as its build/, and writes nothing into the source tree: only under run/.

The pages are run in the order a newcomer reads them (the README, the dialogue guide, then the
others), so that a command finds the files an earlier one made (plot.md's run/RUN04.TXT comes from
dialogue.md's examples). The build and the packages are this tree's: scripts/bootstrap and cmake
are stand-ins that do nothing. A few commands are not run, each for the reason SKIPPED gives.

    guide_commands_test.py SOURCE BUILD
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from guide_pages import commands, copy_tree

# Commands not run here (a pattern found in the command), and why. Each is run elsewhere or needs
# what a test cannot have.
SKIPPED = [
    (r"^scripts/test$", "runs every test, this one among them"),
    (r"\bctest\b", "runs tests"),
    (r"^scripts/bootstrap$", "installs Debian packages"),
    (r"^scripts/run-example$", "asks its questions at the console"),
    (r"\[--", "a synopsis of the command line, not a command"),
    (r"^build/flowchamber-explore ", "a server that runs until stopped; tests/explore starts it as written"),
    (r"^TOKEN=|^curl ", "asks a running explorer; tests/explore's API tests send the same requests"),
    (r"venvs/", "installs with pip into a virtual environment, a build of its own: scripts.pip_install runs these lines as written"),
    (r"^parallel ", "needs GNU parallel; the shares and their merge are tested by tests/e2e"),
    (r"--merge run/part", "merges the shares of the parallel command above"),
    (r"/opt/flowchamber", "runs the installed tools (cmake --install), as the test scripts.install does"),
    (r"^/usr/bin/python3 bench/", "a benchmark of some minutes; bench.numpy_peer tests its peer"),
    (r"\bsbatch\b|\bscontrol\b", "submits to a Slurm cluster; slurm.guide_scripts runs these lines as written on a Slurm of its own"),
]
def pages(tree):
    docs = sorted(p for p in (tree / "docs").glob("*.md") if p.name != "dialogue.md")
    return [tree / "README.md", tree / "docs" / "dialogue.md"] + docs


def skipped(command):
    for pattern, why in SKIPPED:
        if re.search(pattern, command):
            return why
    return None


def files_of(tree):
    return {p.relative_to(tree) for p in tree.rglob("*") if p.is_file() and "run" not in p.relative_to(tree).parts[:1]
            and not p.relative_to(tree).parts[0] == "build"}


def main():
    source, build = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="flowchamber-guide-commands-"))
    failures = []
    try:
        tree = work / "tree"
        copy_tree(source, tree)
        (tree / "build").symlink_to(build)
        stand_ins = work / "bin"
        stand_ins.mkdir()
        for name in ("cmake",):
            (stand_ins / name).write_text("#!/bin/sh\nexit 0\n")
            (stand_ins / name).chmod(0o755)
        (tree / "scripts" / "bootstrap").write_text("#!/bin/sh\nexit 0\n")
        before = files_of(tree)
        env = dict(os.environ, PATH=f"{stand_ins}:{os.environ['PATH']}", MPLBACKEND="Agg", PYTHONDONTWRITEBYTECODE="1")
        ran = 0
        for page in pages(tree):
            for command in commands(page):
                why = skipped(command)
                if not why and "PYTHONPATH=build/python" in command and not any((build / "python" / "flowchamber").glob("_core*.so")):
                    why = "this build has no Python module (FLOWCHAMBER_PYTHON=OFF)"
                name = page.relative_to(tree)
                if why:
                    print(f"skipped ({name}): {command}: {why}")
                    continue
                done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=tree, env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
                ran += 1
                if done.returncode != 0:
                    failures.append(f"{name}: `{command}` ended with status {done.returncode}: "
                                    + (done.stderr.strip().splitlines() or [""])[-1])
                else:
                    print(f"ok ({name}): {command}")
        written = sorted(str(p) for p in files_of(tree) - before)
        if written:
            failures.append("the commands wrote into the source tree, not under run/: " + ", ".join(written))
        if ran == 0:
            failures.append("no command was run")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    print(f"{ran} commands run, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
