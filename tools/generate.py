#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes what is made from the table of targets (tools/targets.txt, read
by tools/targets.py): the presets of each target in
cmake/presets/targets.json, which CMakePresets.json includes, and the lists
of platforms and presets in the README and docs/.

Every Linux row but the machine that builds (whose programs the default
preset makes) gets the presets ARCH, which cross-builds its programs into
build/ARCH, and test-ARCH, which runs the tests on them through qemu-user.
Every Windows row gets the preset TARGET, which builds its programs and
tests with the toolchain file of its compiler, and runs the tests under
wine. Every macOS row gets the presets TARGET, which cross-builds its
programs with cmake/macos-clang.cmake, and test-TARGET, which runs the
tests on them through the Mach-O runner (tests/macos/). Every row gets a
hidden preset with the names CMake takes from the table (target-TARGET;
the machine that builds has builder), which the presets that build it
inherit. The names are those tools/targets.py
derives. In a Markdown file, the lines between "<!-- generated: NAME -->"
and "<!-- end: NAME -->" are written anew; markers that do not pair up are
an error that names the file and line, and then no file is written.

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

# The toolchain file of a Windows target, by its compiler.
WINDOWS_TOOLCHAINS = {"gcc": "cmake/mingw.cmake", "clang": "cmake/windows-clang.cmake"}
# How a Windows target's display name calls its compiler.
WINDOWS_COMPILERS = {"gcc": "mingw-w64", "clang": "clang"}


def names_preset(row):
    """The hidden preset with what CMake takes from ROW: builder for the
    machine that builds, target-TARGET for every other."""
    if row.system == "macos":
        return {"name": f"target-{row.name}", "hidden": True,
                "toolchainFile": "${sourceDir}/cmake/macos-clang.cmake",
                "cacheVariables": {"TINYTOOLS_MACOS_TARGET": row.triplet}}
    if row.system == "windows":
        names = {"TINYTOOLS_MINGW_TRIPLET": row.triplet,
                 "TINYTOOLS_PACKAGE_SYSTEM": row.package_system}
        return {"name": f"target-{row.name}", "hidden": True,
                "toolchainFile": "${sourceDir}/" + WINDOWS_TOOLCHAINS[row.compiler],
                "cacheVariables": names}
    names = {"TINYTOOLS_MUSL_FOLDER": row.musl or ""}
    if row.is_builder:
        return {"name": "builder", "hidden": True, "cacheVariables": names}
    names.update({"TINYTOOLS_DEBIAN_ARCH": row.debian,
                  "TINYTOOLS_CROSS_TRIPLET": row.triplet,
                  "TINYTOOLS_LIBC": row.libc})
    if not row.pie:
        names["TINYTOOLS_PIE"] = "OFF"
    return {"name": f"target-{row.name}", "hidden": True, "cacheVariables": names}


def steps(preset, kinds=("configure", "build", "test")):
    return [{"type": t, "name": preset} for t in kinds]


def cross_presets(row):
    """Each kind of preset for one cross-built Linux or macOS row: (the
    cross build, the tests run on its programs)."""
    a, t = row.preset, row.test_preset
    cross = {"name": a, "inherits": [f"target-{row.name}", "cross"]}
    runs = "qemu-user"
    if row.system == "macos":
        version = row.triplet.split("-apple-macos")[1]
        cross["displayName"] = (f"Cross build for macOS {version} and later "
                                f"on {row.triplet.split('-')[0]}: clang and ld64.lld, "
                                "linked against libSystem")
        runs = "the Mach-O runner"
    elif row.pie:
        cross["displayName"] = (f"Cross build for Debian's {row.debian}: "
                                f"static-pie programs against {row.libc}")
    else:
        cross["displayName"] = (
            f"Cross build for Debian's {row.debian}: static programs against "
            f"{row.libc}, not position independent (Debian 12 has no "
            "musl and no static-pie start file for it)")
    test = {
        "name": t,
        "inherits": ["tests", "builder"],
        "displayName": f"The tests, built here, run on the programs of "
                       f"build/{a} (through {runs})",
        "cacheVariables": {"TINYTOOLS_TEST_BUILD": f"${{sourceDir}}/build/{a}"},
    }
    return {
        "configurePresets": ([cross], [test]),
        "buildPresets": ([{"name": a, "configurePreset": a}],
                         [{"name": t, "configurePreset": t}]),
        "testPresets": ([], [{"name": t, "inherits": "run", "configurePreset": t}]),
        "workflowPresets": ([{"name": a, "steps": steps(a, ("configure", "build"))}],
                            [{"name": t, "steps": steps(t)}]),
    }


def windows_presets(row):
    """Each kind of preset for one Windows row: its programs and tests,
    built with the toolchain file of its compiler, the tests run under
    wine."""
    w = row.preset
    shown = (f"Windows {row.name.removeprefix('windows-')} programs "
             f"({WINDOWS_COMPILERS[row.compiler]}, no C runtime), tested under wine")
    configure = {"name": w, "inherits": ["windows", f"target-{row.name}"], "displayName": shown}
    return {
        "configurePresets": [configure],
        "buildPresets": [{"name": w, "configurePreset": w}],
        "testPresets": [{"name": w, "inherits": "run", "configurePreset": w}],
        "workflowPresets": [{"name": w, "steps": steps(w)}],
    }


def presets_text(rows):
    """cmake/presets/targets.json: the names presets of every row, then of
    each kind the cross builds, their tests and the Windows presets."""
    presets = {"version": 6, "include": ["common.json"],
               "configurePresets": [names_preset(r) for r in rows]}
    cross = [cross_presets(r) for r in rows if r.test_preset]
    windows = [windows_presets(r) for r in rows if r.system == "windows"]
    for kind in ("configurePresets", "buildPresets", "testPresets", "workflowPresets"):
        presets.setdefault(kind, [])
        presets[kind] += [p for i in range(2) for m in cross for p in m[kind][i]]
        presets[kind] += [p for m in windows for p in m[kind]]
    presets["vendor"] = {"tinytools": {"written by": (
        "tools/generate.py from tools/targets.txt: the names CMake takes from "
        "each target, the presets ARCH and test-ARCH of each cross-built "
        "architecture and those of each Windows target")}}
    return json.dumps(presets, indent=2) + "\n"


# --- The lists in the docs --------------------------------------------------

def sentence_list(names):
    """NAMES as a sentence's list ("a, b and c."), in lines of 75 at most."""
    return textwrap.wrap(", ".join(names[:-1]) + " and " + names[-1] + ".",
                         75, break_on_hyphens=False)


def block_platforms(rows):
    """container.md: the image's platforms, as a sentence's list."""
    return sentence_list([r.oci for r in rows if r.oci])


def block_cross_table(rows):
    """design.md: each cross preset, its packages, musl folder and link."""
    lines = ["| preset | Debian packages | musl folder | programs linked |",
             "|---|---|---|---|"]
    for r in (r for r in rows if r.test_preset and r.system == "linux"):
        packages = " ".join(f"`{p}`" for p in r.build_packages)
        musl = f"`{r.musl}`" if r.musl else "none"
        how = ("static-pie, musl" if r.pie
               else f"static at a fixed address, {r.libc}")
        lines.append(f"| `{r.preset}` | {packages} | {musl} | {how} |")
    return lines


def block_test_presets(rows):
    """testing.md: the test presets, as a sentence's list."""
    return sentence_list([f"`{r.test_preset}`" for r in rows if r.test_preset and r.system == "linux"])


BLOCKS = {
    "docs/container.md": {"platforms": block_platforms},
    "docs/design.md": {"cross-presets": block_cross_table},
    "docs/testing.md": {"test-presets": block_test_presets},
}


START, END = "<!-- generated: ", "<!-- end: "


def marker(line):
    """("start" or "end", NAME) for a marker line, else None."""
    line = line.strip()
    for kind, opening in (("start", START), ("end", END)):
        if line.startswith(opening) and line.endswith(" -->"):
            return kind, line[len(opening):-len(" -->")]
    return None


def generated_blocks(lines, blocks, name):
    """{BLOCK: (index of its start line, index of its end line)} of the
    Markdown LINES of file NAME. The markers must pair up: a start inside
    a block, an end of another block, a start without its end, an end
    without its start (of a block this tool writes) or a block given twice
    is an error naming the file and line."""
    known = {block for file_blocks in BLOCKS.values() for block in file_blocks}
    found = {}
    opened = None     # (block, index of its start line)

    def fail(index, text):
        raise SystemExit(f"generate: {name}:{index + 1}: {text}")

    for i, line in enumerate(lines):
        kind, block = marker(line) or (None, None)
        if kind == "start":
            if opened:
                fail(i, f"'{START}{block} -->' inside block '{opened[0]}', "
                        f"started at line {opened[1] + 1}")
            if block not in blocks:
                fail(i, f"no block '{block}' (this file's: {', '.join(sorted(blocks))})")
            if block in found:
                fail(i, f"block '{block}' again (first at line {found[block][0] + 1})")
            opened = (block, i)
        elif kind == "end" and opened:
            if block != opened[0]:
                fail(i, f"'{END}{block} -->' ends no block: '{opened[0]}', started "
                        f"at line {opened[1] + 1}, ends with '{END}{opened[0]} -->'")
            found[block] = (opened[1], i)
            opened = None
        elif kind == "end" and block in known:
            fail(i, f"'{END}{block} -->' without '{START}{block} -->' before it")
    if opened:
        fail(opened[1], f"no '{END}{opened[0]} -->' after it")
    missing = set(blocks) - set(found)
    if missing:
        raise SystemExit(f"generate: {name}: no block {sorted(missing)}")
    return found


def markdown_text(text, blocks, rows, name):
    """TEXT with the lines between each block's markers written anew."""
    lines = text.split("\n")
    out = []
    done = 0
    for block, (first, last) in sorted(generated_blocks(lines, blocks, name).items(),
                                       key=lambda b: b[1]):
        out += lines[done:first + 1] + blocks[block](rows)
        done = last
    return "\n".join(out + lines[done:])


def write_file(path, text):
    """Writes PATH whole or not at all: a new file renamed over it."""
    path.parent.mkdir(parents=True, exist_ok=True)
    new = path.with_name(path.name + ".new")
    new.write_text(text)
    new.replace(path)


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit("usage: tools/generate.py [--check]")
    rows = targets.all_targets()
    files = {PRESETS: lambda t: presets_text(rows)}
    for name, blocks in BLOCKS.items():
        files[name] = (lambda b, n: lambda t: markdown_text(t, b, rows, n))(
            blocks, name)
    # Every file is made before any is written: an error in one leaves all
    # as they were.
    differ = {}
    for name, make in files.items():
        path = top / name
        old = path.read_text() if path.exists() else ""
        new = make(old)
        if new != old:
            differ[name] = new
    for name, new in differ.items():
        if not check:
            write_file(top / name, new)
        print(f"generate: {name} {'differs from' if check else 'written from'}"
              " tools/targets.txt" + (" (run tools/generate.py)" if check
                                        else ""))
    return 1 if check and differ else 0


if __name__ == "__main__":
    sys.exit(main())
