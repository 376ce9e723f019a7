#!/usr/bin/python3
"""The layer picture of docs/library.md and its table of layers say what the CMake files build.

Each folder of src/ with a CMakeLists.txt, and python/, is a layer or a front end; what it links is
every flowchamber::NAME its CMakeLists.txt names (the layer's own targets and the build's version
aside). The picture, the first block under "## Layers", names each of them once, in its tier, with
an arrow to the layers it links ("fitting → kinetics, runconfig, textio"); the table beside it has
a row for each with the same layers among its links. A layer links only layers of lower tiers, the
front ends only layers: a folder or a link that the guide does not show, or shows and the build has
no more, or a link up or across the tiers, fails the test with the line that says which.

    layer_picture_test.py SOURCE
"""
import pathlib
import re
import sys

# Linked by most tools for --version and left out of the picture's arrows; it is a node of its own.
VERSION = "version"
# Where the body of a picture line starts: the tier's label is to its left.
LABEL_WIDTH = 22


def cmake_units(source):
    """Each folder's name and the layers its CMakeLists.txt links."""
    units = {}
    files = sorted(source.glob("src/*/CMakeLists.txt")) + [source / "python" / "CMakeLists.txt"]
    for path in files:
        name = path.parent.name
        text = re.sub(r"#[^\n]*", "", path.read_text())
        for layer in re.findall(r"flowchamber_layer\(\s*(\w+)", text):
            if layer != name:
                raise SystemExit(f"FAILED: {path}: the layer {layer} is built in the folder {name}; "
                                 "the guide names a layer by its folder")
        links = set(re.findall(r"flowchamber::(\w+)", text)) - {name}
        if re.search(r"\bflowchamber_version\b", text):
            links.add(VERSION)
        units[name] = links - {VERSION}
    return units


def layers_section(guide):
    text = guide.read_text()
    start = text.index("\n## Layers\n")
    end = text.index("\n## ", start + 1)
    return text[start:end]


def picture_units(section):
    """The picture's names, each with its tier (0 the lowest; the front ends the highest) and the
    layers its arrow lists."""
    block = re.search(r"```\n(.*?)```", section, re.S).group(1)
    tiers = []  # (label, [(name, links)])
    for line in block.splitlines():
        label, body = line[:LABEL_WIDTH].strip(), line[LABEL_WIDTH:].strip()
        if not body or set(body) <= {"─"}:
            continue
        if label.startswith("front ends") or label.startswith("tier "):
            tiers.append((label, []))
        elif not tiers:
            raise SystemExit(f"FAILED: the picture's line {line!r} comes before its first tier")
        for entry in re.split(r"\s{2,}", body):
            found = re.fullmatch(r"(\w+)(?: → (\w+(?:, \w+)*))?", entry)
            if not found:
                raise SystemExit(f"FAILED: the picture's entry {entry!r} is not 'name' or 'name → a, b'")
            links = set(found.group(2).split(", ")) if found.group(2) else set()
            tiers[-1][1].append((found.group(1), links))
    units = {}
    for rank, (label, entries) in enumerate(reversed(tiers)):
        front = label.startswith("front ends")
        for name, links in entries:
            if name in units:
                raise SystemExit(f"FAILED: the picture names {name} twice")
            units[name] = (rank, front, links)
    return units


def table_units(section):
    """Each row's names and the layers among its links (external libraries and '(private)' aside)."""
    rows = {}
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3 or cells[0] in ("layer", "---"):
            continue
        for name in re.findall(r"`([^`]+)`", cells[0]):
            name = name.strip("/").removeprefix("src/")
            items = re.split(r"[,;]", cells[2])
            rows[name] = {item.replace("(private)", "").strip() for item in items}
    return rows


def main():
    source = pathlib.Path(sys.argv[1])
    guide = source / "docs" / "library.md"
    built = cmake_units(source)
    section = layers_section(guide)
    drawn = picture_units(section)
    table = table_units(section)
    faults = []
    for name in sorted(set(built) | {VERSION}):
        if name not in drawn:
            faults.append(f"{name}: built ({'python' if name == 'python' else 'src/' + name}/CMakeLists.txt) "
                          f"but not in the picture of {guide}")
        if name not in table:
            faults.append(f"{name}: built but without a row in the table of layers of {guide}")
    for name in sorted(set(drawn) - set(built) - {VERSION}):
        faults.append(f"{name}: in the picture of {guide}, but no folder of src/ builds it")
    for name in sorted(set(drawn) & set(built)):
        rank, front, links = drawn[name]
        if links != built[name]:
            faults.append(f"{name}: the picture has it link {', '.join(sorted(links)) or 'nothing'}, "
                          f"its CMakeLists.txt links {', '.join(sorted(built[name])) or 'nothing'}")
        for link in sorted(links & set(drawn)):
            linked_rank, linked_front, _ = drawn[link]
            if linked_front:
                faults.append(f"{name}: links the front end {link}; a front end is linked by none")
            elif linked_rank >= rank:
                faults.append(f"{name}: links {link}, which the picture puts in the same tier or higher")
        if name in table:
            listed = table[name] & (set(built) | {VERSION})
            if listed != built[name]:
                faults.append(f"{name}: the table lists the layers {', '.join(sorted(listed)) or 'none'}, "
                              f"its CMakeLists.txt links {', '.join(sorted(built[name])) or 'none'}")
    for fault in faults:
        print("FAILED: " + fault)
    print(f"{len(built)} folders built, {len(drawn)} names in the picture, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
