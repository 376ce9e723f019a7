"""What the tests of the guides share: a fresh copy of the project as git knows it, and the
commands of a page's ```sh blocks and the code of its ```python blocks as a reader sees them."""
import pathlib
import re
import shutil
import subprocess

# A whole block is a script for a cluster, not commands to type, when it holds this.
SCRIPT_BLOCK = "#SBATCH"


def copy_tree(source, tree):
    """The project's files (tracked, and new ones not ignored) copied from `source` into `tree`,
    without build/ and run/."""
    listed = subprocess.run(["git", "-C", str(source), "ls-files", "-co", "--exclude-standard", "-z"],
                            capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        if (source / name).is_file() and not name.startswith(("build/", "run/")):
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, tree / name)


def commands(page):
    """The commands of a page's ```sh blocks: one per line, a line ending in \\ joined to the next,
    a comment after the command dropped."""
    found = []
    for block in re.findall(r"^```sh\n(.*?)^```$", pathlib.Path(page).read_text(), re.M | re.S):
        if SCRIPT_BLOCK in block:
            continue
        joined = re.sub(r"\\\n\s*", " ", block)
        for line in joined.splitlines():
            line = re.sub(r"\s+#\s.*$", "", line).strip()
            if line and not line.startswith("#"):
                found.append(line)
    return found


def python_blocks(page):
    """The code of a page's ```python blocks, in order."""
    return re.findall(r"^```python\n(.*?)^```$", pathlib.Path(page).read_text(), re.M | re.S)


def excerpt(page, name):
    """The lines of the block after the page's marker of excerpt `name`."""
    found = re.search(r"^<!-- excerpt " + re.escape(name) + r": made by scripts/readme-excerpts -->\n```\n(.*?)^```$",
                      pathlib.Path(page).read_text(), re.M | re.S)
    if not found:
        raise LookupError(f"{page} has no excerpt {name}")
    return found.group(1).splitlines()
