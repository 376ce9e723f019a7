#!/usr/bin/python3
"""The Python blocks of the guides other than python.md, run as written with the build's module,
in a fresh copy of the project, against what the guides say they give:

    guide_python_test.py SOURCE BUILD design    docs/design.md's block after the guide's own
                                                commands: what flowchamber-design wrote, the same
    guide_python_test.py SOURCE BUILD explore   docs/explore.md's client, against the explorer
                                                started as the guide starts it (on a free port),
                                                with the token it printed: the rows the guide shows
    guide_python_test.py SOURCE BUILD sweep     docs/sweep.md's netCDF block after the guide's
                                                sweeps: the CSV's numbers

A block is changed in nothing but what the guide tells the reader to fill in: the explorer's
token, and its address where it listens on another port than the guide's.
"""
import json
import math
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from guide_pages import commands, copy_tree, excerpt, python_blocks


def python_env(build):
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    env.update(PYTHONPATH=str(build / "python"), PYTHONDONTWRITEBYTECODE="1", MPLBACKEND="Agg")
    return env


def run_checked(code, tree, build, what):
    """Runs `code` (a guide's block followed by checks of what it left) with the build's module."""
    done = subprocess.run(["/usr/bin/python3", "-c", code], cwd=tree, env=python_env(build), capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=300)
    sys.stdout.write(done.stdout)
    if done.returncode != 0:
        sys.exit(f"FAILED: {what}:\n" + "\n".join((done.stdout + done.stderr).strip().splitlines()[-15:]))


def with_checks(block, name, checks):
    """Code that runs the guide's `block` as written, then `checks` on the names it left."""
    return (f"guide_block = {block!r}\n"
            f"exec(compile(guide_block, {'<' + name + ' block>'!r}, 'exec'))\n" + checks)


def design(tree, build):
    page = tree / "docs" / "design.md"
    ran = 0
    for command in commands(page):
        if "[--" in command:
            continue  # the synopsis
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=tree, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=300)
        if done.returncode != 0:
            sys.exit(f"FAILED: docs/design.md: `{command}` ended with status {done.returncode}: {done.stderr.strip()}")
        ran += 1
        if command.startswith("build/flowchamber-design "):
            printed = done.stdout
            prefix = re.search(r"--out-prefix (\S+)", command).group(1)
    if ran == 0 or "printed" not in locals():
        sys.exit("FAILED: docs/design.md runs no flowchamber-design with --out-prefix")
    blocks = [b for b in python_blocks(page) if "flowchamber.design(" in b]
    if len(blocks) != 1:
        sys.exit(f"FAILED: docs/design.md has {len(blocks)} Python blocks that call flowchamber.design, not one")
    (tree / "run" / "printed.txt").write_text(printed)
    checks = f"""
import json, pandas as pd
written = json.load(open({prefix + ".design.json"!r}))
assert set(figures) == set(written) | {{"table"}}, sorted(set(figures) ^ set(written))
differ = sorted(key for key in written if figures[key] != written[key])
assert not differ, "the figures differ from flowchamber-design's JSON in " + ", ".join(differ)
assert figures["table"] and figures["table"] in open("run/printed.txt").read(), "the table is not the one the program printed"
std_error = figures["proposed"]["parameters"]["theta_ra_per_m"]["std_error"]
assert std_error == written["proposed"]["parameters"]["theta_ra_per_m"]["std_error"] > 0
tool = pd.read_csv({prefix + ".design.csv"!r}, comment="#", dtype={{"state": str, "replicate": str}})
pd.testing.assert_frame_equal(planned, tool, check_dtype=False)
print(f"ok: docs/design.md's block gives the program's figures (Theta_ra's proposed se {{std_error:.6g}}) "
      f"and its {{len(planned)}} planned counts")
"""
    run_checked(with_checks(blocks[0], "docs/design.md", checks), tree, build, "docs/design.md's Python block")


def sweep(tree, build):
    page = tree / "docs" / "sweep.md"
    made = [c for c in commands(page) if c.startswith("build/flowchamber-sweep examples/shear_sweep.toml ")
            and re.search(r"--out run/shear_sweep\.(csv|nc)$", c)]
    if len(made) != 2:
        sys.exit("FAILED: docs/sweep.md has no commands that write the example sweep as run/shear_sweep.csv and .nc")
    (tree / "run").mkdir(exist_ok=True)
    for command in made:
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=tree, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=300)
        if done.returncode != 0:
            sys.exit(f"FAILED: docs/sweep.md: `{command}` ended with status {done.returncode}: {done.stderr.strip()}")
    blocks = [b for b in python_blocks(page) if "xarray.open_dataset(" in b]
    if len(blocks) != 1:
        sys.exit(f"FAILED: docs/sweep.md has {len(blocks)} Python blocks that open the netCDF file, not one")
    # The block's `end`: the adherent cells at x* = 0.5 at the last time, by shear stress and
    # Theta_fr, the CSV's numbers to the bit.
    checks = """
import pandas as pd
rows = pd.read_csv("run/shear_sweep.csv", float_precision="round_trip")
last = rows[(rows.x_star == 0.5) & (rows.time_s == rows.time_s.max())]
assert end.dims == ("shear_stress_dyn_per_cm2", "theta_fr_per_m"), end.dims
assert end.size == len(last) > 1, (end.size, len(last))
for row in last.itertuples():
    value = float(end.sel(shear_stress_dyn_per_cm2=row.shear_stress_dyn_per_cm2, theta_fr_per_m=row.theta_fr_per_m))
    assert value == row.adherent_cells_per_cm2, (row.shear_stress_dyn_per_cm2, row.theta_fr_per_m, value)
print(f"ok: docs/sweep.md's netCDF block gives the CSV's {end.size} adherent densities at x* = 0.5, "
      f"{float(sweep.time_s.max()):g} s")
"""
    run_checked(with_checks(blocks[0], "docs/sweep.md", checks), tree, build, "docs/sweep.md's netCDF block")


def shown_rows(page):
    """The explorer guide's /api/sweep answer as it shows it: the first field of the columns and of
    each row, and their last eleven."""
    lines = excerpt(page, "explore-sweep")
    columns = json.loads(lines[0].removeprefix('"columns": ').replace(" ...,", ""))
    return columns, [json.loads(line.replace(" ...,", "")) for line in lines[1:]]


def explore(tree, build):
    page = tree / "docs" / "explore.md"
    started = [c for c in commands(page) if c.startswith("build/flowchamber-explore ")]
    if len(started) != 1:
        sys.exit(f"FAILED: docs/explore.md starts the explorer {len(started)} times, not once")
    request = re.search(r"/api/sweep\n```\n\n```json\n(.*?)^```$", page.read_text(), re.M | re.S)
    clients = [b for b in python_blocks(page) if "/api/sweep" in b]
    if not request or len(clients) != 1:
        sys.exit("FAILED: docs/explore.md has no /api/sweep request in JSON followed by one Python client")
    # request.json: the file the guide's curl sends, which its client reads too.
    (tree / "request.json").write_text(request.group(1))
    server = subprocess.Popen(["bash", "-c", "exec " + started[0] + " --port 0 --no-browser"], cwd=tree,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        first = server.stdout.readline()
        found = re.match(r"flowchamber-explore: serving (http://127\.0\.0\.1:\d+)/\?token=([0-9a-f]+)$", first.strip())
        if not found:
            sys.exit("FAILED: the explorer did not start as docs/explore.md starts it: " + first)
        address, token = found.groups()
        client = clients[0]
        filled = re.sub(r'^token = "\.\.\."', f'token = "{token}"', client, count=1, flags=re.M)
        filled = filled.replace("http://127.0.0.1:8765", address)
        if filled.count(token) != 1 or address not in filled:
            sys.exit("FAILED: docs/explore.md's client has no token = \"...\" line to fill in or no address of the guide's")
        columns, rows = shown_rows(page)
        checks = f"""
import math
columns, shown = {columns!r}, {rows!r}
got = list(rows.columns)
assert [got[0]] + got[-11:] == columns, got
assert len(rows) == len(shown), len(rows)
def same(a, b):
    missing = lambda v: v is None or (isinstance(v, float) and math.isnan(v))
    return (missing(a) and missing(b)) or a == b
for k, want in enumerate(shown):
    row = rows.iloc[k].tolist()
    have = [row[0]] + row[-11:]
    assert all(same(a, b) for a, b in zip(have, want)), f"row {{k}}: {{have}} where the guide shows {{want}}"
print(f"ok: docs/explore.md's client gives the {{len(rows)}} rows the guide shows, {{len(got)}} columns")
"""
        run_checked(with_checks(filled, "docs/explore.md", checks), tree, build, "docs/explore.md's Python client")
    finally:
        server.terminate()
        try:
            server.wait(timeout=5)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main():
    source, build, part = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve(), sys.argv[3]
    work = pathlib.Path(tempfile.mkdtemp(prefix="flowchamber-guide-python-"))
    try:
        tree = work / "tree"
        copy_tree(source, tree)
        (tree / "build").symlink_to(build)
        {"design": design, "explore": explore, "sweep": sweep}[part](tree, build)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
