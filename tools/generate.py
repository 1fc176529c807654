#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes what is made from the table of targets (tools/targets.txt, read
by tools/targets.py): the presets of each target in
cmake/presets/targets.json, which CMakePresets.json includes, and the lists
of platforms and presets in the README and docs/.

Every Linux row but the first (the machine that builds, whose programs the
default preset makes) gets the presets ARCH, which cross-builds its
programs into build/ARCH, and test-ARCH, which runs the tests on them
through qemu-user. Every row gets a hidden preset with the names CMake
takes from the table (target-TARGET; the first Linux row's is builder),
which the presets that build it inherit. In a Markdown file, the lines
between "<!-- generated: NAME -->" and "<!-- end: NAME -->" are written
anew.

usage: tools/generate.py [--check]
  --check  change nothing; name each file that differs from what would be
           written, and exit with status 1 if one does
"""
import json
import pathlib
import sys
import textwrap

import targets

top = pathlib.Path(__file__).resolve().parent.parent
PRESETS = "cmake/presets/targets.json"


# --- cmake/presets/targets.json --------------------------------------------

def names_preset(name, row, cross):
    """The hidden preset with what CMake takes from ROW."""
    if row.system == "windows":
        names = {"TINYTOOLS_MINGW_TRIPLET": row.triplet,
                 "TINYTOOLS_PACKAGE_SYSTEM": row.package_system}
    else:
        names = {"TINYTOOLS_MUSL_FOLDER": row.musl or ""}
        if cross:
            names.update({"TINYTOOLS_DEBIAN_ARCH": row.debian,
                          "TINYTOOLS_CROSS_TRIPLET": row.triplet,
                          "TINYTOOLS_LIBC": row.libc})
            if not row.pie:
                names["TINYTOOLS_PIE"] = "OFF"
    return {"name": name, "hidden": True, "cacheVariables": names}


def arch_presets(row):
    """Each kind of preset for one cross-built row: (cross, test)."""
    a = row.debian
    cross = {"name": a, "inherits": [f"target-{a}", "cross"]}
    if row.pie:
        cross["displayName"] = (f"Cross build for Debian's {a}: static-pie "
                                f"programs against {row.libc}")
    else:
        cross["displayName"] = (
            f"Cross build for Debian's {a}: static programs against "
            f"{row.libc}, not position independent (Debian 12 has no "
            "musl and no static-pie start file for it)")
    test = {
        "name": f"test-{a}",
        "inherits": ["tests", "builder"],
        "displayName": f"The tests, built here, run on the programs of "
                       f"build/{a} (through qemu-user)",
        "cacheVariables": {"TINYTOOLS_TEST_BUILD": f"${{sourceDir}}/build/{a}"},
    }
    steps = [{"type": "configure", "name": a}, {"type": "build", "name": a}]
    test_steps = [{"type": t, "name": f"test-{a}"}
                  for t in ("configure", "build", "test")]
    return {
        "configurePresets": ([cross], [test]),
        "buildPresets": ([{"name": a, "configurePreset": a}],
                         [{"name": f"test-{a}", "configurePreset": f"test-{a}"}]),
        "testPresets": ([], [{"name": f"test-{a}", "inherits": "run",
                              "configurePreset": f"test-{a}"}]),
        "workflowPresets": ([{"name": a, "steps": steps}],
                            [{"name": f"test-{a}", "steps": test_steps}]),
    }


def presets_text(rows):
    cross = rows[1:]
    presets = {"version": 6, "include": ["common.json"],
               "configurePresets": [names_preset("builder", rows[0], False)]}
    presets["configurePresets"] += [names_preset(f"target-{r.name}", r, True) for r in cross]
    presets["configurePresets"] += [names_preset(f"target-{r.name}", r, False)
                                    for r in targets.all_targets("windows")]
    for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets"):
        made = [arch_presets(r)[kind] for r in cross]
        presets.setdefault(kind, [])
        presets[kind] += [p for m in made for p in m[0]] + [p for m in made for p in m[1]]
    presets["vendor"] = {"tinytools": {"written by": (
        "tools/generate.py from tools/targets.txt: the names CMake takes from "
        "each target, and the presets ARCH and test-ARCH of each architecture")}}
    return json.dumps(presets, indent=2) + "\n"


# --- The lists in the docs --------------------------------------------------

def block_platforms(rows):
    """container.md: the image's platforms, as a sentence's list."""
    names = [r.oci for r in rows]
    return textwrap.wrap(", ".join(names[:-1]) + " and " + names[-1] + ".",
                         75, break_on_hyphens=False)


def block_cross_table(rows):
    """design.md: each cross preset, its packages, musl folder and link."""
    lines = ["| preset | Debian packages | musl folder | programs linked |",
             "|---|---|---|---|"]
    for r in rows[1:]:
        packages = f"`g++-{r.triplet}`"
        if r.musl:
            packages += f" `musl-dev:{r.debian}`"
        musl = f"`{r.musl}`" if r.musl else "none"
        how = ("static-pie, musl" if r.pie
               else f"static at a fixed address, {r.libc}")
        lines.append(f"| `{r.debian}` | {packages} | {musl} | {how} |")
    return lines


def block_test_presets(rows):
    """testing.md: the test presets, as a sentence's list."""
    names = [f"`test-{r.debian}`" for r in rows[1:]]
    return textwrap.wrap(", ".join(names[:-1]) + " and " + names[-1] + ".",
                         75, break_on_hyphens=False)


BLOCKS = {
    "docs/container.md": {"platforms": block_platforms},
    "docs/design.md": {"cross-presets": block_cross_table},
    "docs/testing.md": {"test-presets": block_test_presets},
}


def markdown_text(text, blocks, rows, name):
    lines = text.split("\n")
    out = []
    i = 0
    found = set()
    while i < len(lines):
        out.append(lines[i])
        line = lines[i].strip()
        i += 1
        if line.startswith("<!-- generated: ") and line.endswith(" -->"):
            block = line[len("<!-- generated: "):-len(" -->")]
            if block not in blocks:
                sys.exit(f"generate: {name}: no block '{block}'")
            end = f"<!-- end: {block} -->"
            while i < len(lines) and lines[i].strip() != end:
                i += 1
            if i == len(lines):
                sys.exit(f"generate: {name}: no '{end}'")
            out += blocks[block](rows)
            found.add(block)
    missing = set(blocks) - found
    if missing:
        sys.exit(f"generate: {name}: no block {sorted(missing)}")
    return "\n".join(out)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit("usage: tools/generate.py [--check]")
    rows = targets.all_targets("linux")
    files = {PRESETS: lambda t: presets_text(rows)}
    for name, blocks in BLOCKS.items():
        files[name] = (lambda b, n: lambda t: markdown_text(t, b, rows, n))(
            blocks, name)
    differ = []
    for name, write in files.items():
        path = top / name
        old = path.read_text() if path.exists() else ""
        new = write(old)
        if new != old:
            differ.append(name)
            if not check:
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(new)
    for name in differ:
        print(f"generate: {name} {'differs from' if check else 'written from'}"
              " tools/targets.txt" + (" (run tools/generate.py)" if check
                                        else ""))
    return 1 if check and differ else 0


if __name__ == "__main__":
    sys.exit(main())
