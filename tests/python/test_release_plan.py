# SPDX-License-Identifier: MIT
"""tools/release.py's plan, its check of what was made, and the manifest
and sums it writes, on small release folders of made-up files: the plan of
a set of targets is the manifest's set of files, in the order of their
names; a folder that lacks a planned file or holds one more is refused,
naming the file; release.json carries each file's own sum; SHA256SUMS
holds every file, release.json last, and `sha256sum --check` accepts it."""

import hashlib
import json
import os
import subprocess
import sys

import pytest

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
sys.path.insert(0, TOOLS)

import release  # noqa: E402
import targets  # noqa: E402

VERSION = "1.2.3"

# Sets of targets, each with something of its own: a Linux target with
# every kind of file; one with no npm package; one with only a find-links
# wheel; a Windows one with the image of a Linux one; the macOS ones (a
# tarball, an npm package and a wheel each) with a Linux one; every target.
TARGET_SETS = [
    ["amd64"],
    ["armhf"],
    ["mips64el"],
    ["arm64", "windows-x64"],
    ["amd64", "macos-arm64", "macos-x64"],
    [t.name for t in targets.all_targets()],
]


def chosen(names):
    return [targets.target(n) for n in names]


def fill(folder, files):
    """Writes each file, its content its own name, so that every sum
    differs."""
    for name in files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(name)


@pytest.mark.parametrize("names", TARGET_SETS, ids="+".join)
def test_plan_is_the_manifest(tmp_path, names):
    """Made as planned, the release passes the check, and release.json lists
    the plan's files, entry for entry, with each file's own sum; the plan
    is in the order of the file names, each file once."""
    entries = release.plan(VERSION, chosen(names))
    files = [e["file"] for e in entries]
    assert files == sorted(files)
    assert len(set(files)) == len(files)
    # Each file as the model has it: its target, kind, and whether it goes
    # to the package index.
    model = {f.file: (f.target, f.kind, f.index) for f in targets.release_files(VERSION, chosen(names))}
    assert {e["file"]: (e["target"], e["kind"], e.get("index", False)) for e in entries} == model
    assert {e["target"] for e in entries} == set(names) | {None}

    fill(tmp_path, files)
    release.check_made(str(tmp_path), entries)
    release.write_manifest_and_sums(str(tmp_path), VERSION, entries)
    with open(tmp_path / targets.MANIFEST, encoding="utf-8") as written:
        manifest = json.load(written)
    assert manifest["version"] == VERSION
    assert [{k: v for k, v in e.items() if k != "sha256"} for e in manifest["files"]] == entries
    for entry in manifest["files"]:
        assert entry["sha256"] == hashlib.sha256(entry["file"].encode()).hexdigest(), entry["file"]
        assert ("index" in entry) == (entry["kind"] == "wheel"), entry["file"]


def test_sums_cover_every_file_and_the_manifest_last(tmp_path):
    entries = release.plan(VERSION, chosen(["amd64", "armel", "windows-x64"]))
    fill(tmp_path, [e["file"] for e in entries])
    release.write_manifest_and_sums(str(tmp_path), VERSION, entries)
    lines = (tmp_path / targets.SUMS).read_text(encoding="utf-8").splitlines()
    assert [line.split("  ", 1)[1] for line in lines] == [e["file"] for e in entries] + [targets.MANIFEST]
    checked = subprocess.run(["sha256sum", "--check", "--strict", targets.SUMS], cwd=tmp_path,
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    # The manifest changed after the sums were written is caught.
    with open(tmp_path / targets.MANIFEST, "a", encoding="utf-8") as manifest:
        manifest.write(" ")
    checked = subprocess.run(["sha256sum", "--check", "--strict", "--quiet", targets.SUMS], cwd=tmp_path,
                             capture_output=True, text=True)
    assert checked.returncode == 1 and "%s: FAILED" % targets.MANIFEST in checked.stdout


# A folder made otherwise than planned: what is taken out of or added to
# the amd64 release, and what the refusal must name.
AMISS = [
    ("a tarball missing", ["tinytools-1.2.3-linux-amd64.tar.gz"], [], "missing: tinytools-1.2.3-linux-amd64.tar.gz"),
    ("the main npm package missing", ["tinytools-1.2.3.tgz"], [], "missing: tinytools-1.2.3.tgz"),
    ("an extra file", [], ["tinytools-1.2.3-linux-arm64.tar.gz"],
     "not in the plan: tinytools-1.2.3-linux-arm64.tar.gz"),
    ("an extra file in find-links/", [], ["find-links/tinytools_programs-1.2.3-py3-none-linux_x86_64.whl"],
     "not in the plan: find-links/tinytools_programs-1.2.3-py3-none-linux_x86_64.whl"),
    ("one missing, one extra", ["tinytools_1.2.3_amd64.deb"], ["tinytools_1.2.3_arm64.deb"],
     "missing: tinytools_1.2.3_amd64.deb; not in the plan: tinytools_1.2.3_arm64.deb"),
]


@pytest.mark.parametrize("what,left_out,added,named", AMISS, ids=[a[0] for a in AMISS])
def test_made_otherwise_than_planned_is_refused(tmp_path, what, left_out, added, named):
    entries = release.plan(VERSION, chosen(["amd64"]))
    fill(tmp_path, [e["file"] for e in entries if e["file"] not in left_out] + added)
    with pytest.raises(release.Refused) as refused:
        release.check_made(str(tmp_path), entries)
    assert str(refused.value) == "%s: %s" % (tmp_path, named), what
    assert refused.value.status == 1


def test_earlier_manifest_and_sums_are_not_extra(tmp_path):
    entries = release.plan(VERSION, chosen(["amd64"]))
    fill(tmp_path, [e["file"] for e in entries] + [targets.MANIFEST, targets.SUMS])
    release.check_made(str(tmp_path), entries)


# --arch as tools/release.py takes it, with the presets that exist: what it
# chooses, or the one line it refuses with, and the lines it notes.
EVERY_PRESET = {t.preset for t in targets.all_targets()}
LINUX = [t.name for t in targets.all_targets("linux")]
WINDOWS = [t.name for t in targets.all_targets("windows")]
MACOS = [t.name for t in targets.all_targets("macos")]
KNOWN = "".join(" %s (%s)" % (t.name, t.oci) for t in targets.all_targets("linux"))
SELECTIONS = [
    ("every preset", "", EVERY_PRESET, LINUX + WINDOWS + MACOS, None, []),
    ("a missing preset left out", "", EVERY_PRESET - {"arm64", "windows-x86", "macos-x64"},
     [n for n in LINUX + WINDOWS + MACOS if n not in ("arm64", "windows-x86", "macos-x64")], None,
     ["release: windows-x86 not built: no preset 'windows-x86' here",
      "release: macos-x64 not built: no preset 'macos-x64' here",
      "release: linux/arm64 (arm64) not built: no preset 'arm64' here"]),
    ("all", "all", EVERY_PRESET, LINUX + WINDOWS + MACOS, None, []),
    ("all, a macOS preset missing", "all", EVERY_PRESET - {"macos-arm64"}, None,
     "all asked for, but there is no preset 'macos-arm64'", []),
    ("macOS and Windows targets by name, after the Linux ones", "macos-x64,windows-x86,i386,macos-arm64",
     EVERY_PRESET, ["i386", "windows-x86", "macos-x64", "macos-arm64"], None, []),
    ("a macOS target asked for without its preset", "amd64,macos-arm64", EVERY_PRESET - {"macos-arm64"}, None,
     "macos-arm64 asked for, but there is no preset 'macos-arm64'", []),
    ("macOS alone", "macos-arm64,macos-x64", EVERY_PRESET, None,
     "the image needs one Linux architecture at least", []),
    ("all, a Linux preset missing", "all", EVERY_PRESET - {"s390x"}, None,
     "linux/s390x (s390x) asked for, but there is no preset 's390x'", []),
    ("all, a Windows preset missing", "all", EVERY_PRESET - {"windows-x64"}, None,
     "all asked for, but there is no preset 'windows-x64'", []),
    ("in the order asked, once each, by OCI platform too", "windows-x64,arm64,linux/amd64,arm64", EVERY_PRESET,
     ["arm64", "amd64", "windows-x64"], None, []),
    ("two unknown names, both named", "sparc,mips", EVERY_PRESET, None,
     "no architecture or platform 'mips'; known:" + KNOWN,
     ["release: no architecture or platform 'sparc'; known:" + KNOWN]),
    ("a Windows target asked for without its preset", "amd64,windows-x86", EVERY_PRESET - {"windows-x86"}, None,
     "windows-x86 asked for, but there is no preset 'windows-x86'", []),
    ("Windows alone", "windows-x64", EVERY_PRESET, None, "the image needs one Linux architecture at least", []),
]


@pytest.mark.parametrize("what,wanted,presets,chosen_names,refusal,notes", SELECTIONS,
                         ids=[s[0] for s in SELECTIONS])
def test_arch_selection(capsys, what, wanted, presets, chosen_names, refusal, notes):
    if refusal is None:
        assert [t.name for t in release.select(wanted, presets)] == chosen_names, what
    else:
        with pytest.raises(release.Refused) as refused:
            release.select(wanted, presets)
        assert (str(refused.value), refused.value.status) == (refusal, 2), what
    assert capsys.readouterr().err.splitlines() == notes, what
