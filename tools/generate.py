#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes what is made from tools/platforms.txt, the table of the Linux
architectures: the presets of each architecture in CMakePresets.json, and
the lists of platforms and presets in docs/.

Every row but the first (the machine that builds, whose programs the
default preset makes) gets the presets ARCH, which cross-builds its programs
into build/ARCH, and test-ARCH, which runs the tests on them through
qemu-user. They replace the presets this script wrote before (named in
CMakePresets.json's vendor field), in the same places; the others are kept
as they are. In a Markdown file, the lines between
"<!-- generated: NAME -->" and "<!-- end: NAME -->" are written anew.

usage: tools/generate.py [--check]
  --check  change nothing; name each file that differs from what would be
           written, and exit with status 1 if one does
"""
import json
import pathlib
import sys
import textwrap

top = pathlib.Path(__file__).resolve().parent.parent
VENDOR = "tinytools"


def read_table():
    """The rows of tools/platforms.txt, each a dict by column name."""
    names = ["debian", "triplet", "qemu", "musl", "libc", "oci", "npm",
             "python"]
    rows = []
    for line in (top / "tools/platforms.txt").read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            fields = line.split()
            if len(fields) != len(names):
                sys.exit(f"generate: tools/platforms.txt: {len(fields)} "
                         f"columns, not {len(names)}: {line}")
            rows.append(dict(zip(names, fields)))
    return rows


def static_pie(row):
    return row["libc"] == "musl"


# --- CMakePresets.json -----------------------------------------------------

def arch_presets(row):
    """Each kind of preset for one cross-built row: (kind, preset)."""
    a = row["debian"]
    cross = {"name": a, "inherits": "cross"}
    if static_pie(row):
        cross["displayName"] = (f"Cross build for Debian's {a}: static-pie "
                                f"programs against {row['libc']}")
    else:
        cross["displayName"] = (
            f"Cross build for Debian's {a}: static programs against "
            f"{row['libc']}, not position independent (Debian 12 has no "
            "musl and no static-pie start file for it)")
        cross["cacheVariables"] = {"TINYTOOLS_LIBC": row["libc"],
                                   "TINYTOOLS_PIE": "OFF"}
    test = {
        "name": f"test-{a}",
        "inherits": "default",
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
        "testPresets": ([], [{"name": f"test-{a}", "inherits": "default",
                              "configurePreset": f"test-{a}"}]),
        "workflowPresets": ([{"name": a, "steps": steps}],
                            [{"name": f"test-{a}", "steps": test_steps}]),
    }


def presets_text(rows, old_text):
    presets = json.loads(old_text)
    vendor = presets.setdefault("vendor", {}).setdefault(VENDOR, {})
    before = vendor.get("architectures", [])
    gone = set(before) | {f"test-{a}" for a in before}
    cross = rows[1:]
    for kind in ("configurePresets", "buildPresets", "testPresets",
                 "workflowPresets"):
        entries = presets.get(kind, [])
        # The new ones go where the first of the old ones stood.
        at = next((i for i, p in enumerate(entries) if p["name"] in gone),
                  len(entries))
        kept_before = [p for p in entries[:at] if p["name"] not in gone]
        kept_after = [p for p in entries[at:] if p["name"] not in gone]
        made = [arch_presets(r)[kind] for r in cross]
        new = [p for m in made for p in m[0]] + [p for m in made for p in m[1]]
        clash = {p["name"] for p in kept_before + kept_after} & {
            p["name"] for p in new}
        if clash:
            sys.exit(f"generate: CMakePresets.json: {kind} {sorted(clash)} "
                     "written by hand and from the table")
        presets[kind] = kept_before + new + kept_after
    vendor["architectures"] = [r["debian"] for r in cross]
    vendor["written by"] = ("tools/generate.py from tools/platforms.txt: the "
                            "presets ARCH and test-ARCH of each architecture")
    return json.dumps(presets, indent=2) + "\n"


# --- The lists in the docs --------------------------------------------------

def block_platforms(rows):
    """container.md: the image's platforms, as a sentence's list."""
    names = [r["oci"] for r in rows]
    return textwrap.wrap(", ".join(names[:-1]) + " and " + names[-1] + ".",
                         75, break_on_hyphens=False)


def block_cross_table(rows):
    """design.md: each cross preset, its packages, musl folder and link."""
    lines = ["| preset | Debian packages | musl folder | programs linked |",
             "|---|---|---|---|"]
    for r in rows[1:]:
        packages = f"`g++-{r['triplet']}`"
        if r["musl"] != "-":
            packages += f" `musl-dev:{r['debian']}`"
        musl = f"`{r['musl']}`" if r["musl"] != "-" else "none"
        how = ("static-pie, musl" if static_pie(r)
               else f"static at a fixed address, {r['libc']}")
        lines.append(f"| `{r['debian']}` | {packages} | {musl} | {how} |")
    return lines


def block_test_presets(rows):
    """testing.md: the test presets, as a sentence's list."""
    names = [f"`test-{r['debian']}`" for r in rows[1:]]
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
    rows = read_table()
    files = {"CMakePresets.json": lambda t: presets_text(rows, t)}
    for name, blocks in BLOCKS.items():
        files[name] = (lambda b, n: lambda t: markdown_text(t, b, rows, n))(
            blocks, name)
    differ = []
    for name, write in files.items():
        path = top / name
        old = path.read_text()
        new = write(old)
        if new != old:
            differ.append(name)
            if not check:
                path.write_text(new)
    for name in differ:
        print(f"generate: {name} {'differs from' if check else 'written from'}"
              " tools/platforms.txt" + (" (run tools/generate.py)" if check
                                        else ""))
    return 1 if check and differ else 0


if __name__ == "__main__":
    sys.exit(main())
