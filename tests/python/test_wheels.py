# SPDX-License-Identifier: MIT
"""The wheels that tools/release.py wrote (TINYTOOLS_DIST): each tarball
(Linux and macOS) and Windows .zip has one wheel holding its three
programs, byte for byte, as scripts; each wheel is whole and stamped for
reproducibility (RECORD, WHEEL, entries, times, permissions); its tags
name the machine its programs are built for (ELF, PE or Mach-O); pip's own
tag code, on each kind of machine (Macs included), picks the wheel whose
programs run there; every wheel meant for the index (those in the
folder itself, not in a subfolder) passes the index's upload checks; and
`twine check --strict` passes for every wheel."""

import base64
import csv
import hashlib
import io
import json
import os
import subprocess
import sysconfig
import tarfile
import zipfile

import pytest
from pip._internal.models.wheel import Wheel
from pip._vendor.packaging import _manylinux, _musllinux
from pip._vendor.packaging import tags as pip_tags

import index_checks

DISTRIBUTION = "tinytools_programs"
PROGRAMS = ("arglist", "argcount", "quotient")

# What a machine named in a platform tag runs: ELF class, byte order and
# e_machine; for Windows, the PE machine.
ELF = {"x86_64": (2, 1, 62), "i686": (1, 1, 3), "aarch64": (2, 1, 183), "ppc64le": (2, 1, 21),
       "s390x": (2, 2, 22), "riscv64": (2, 1, 243), "mips": (1, 1, 8), "mips64": (2, 1, 8),
       "armv5tel": (1, 1, 40), "armv6l": (1, 1, 40), "armv7l": (1, 1, 40), "armv8l": (1, 1, 40)}
PE = {"win_amd64": 0x8664, "win32": 0x14C, "win_arm64": 0xAA64}
# For macOS, the Mach-O cputype (with the 64-bit flag) of a tag's machine:
# a thin 64-bit little-endian executable (magic 0xfeedfacf, filetype 2).
MACHO = {"arm64": 0x0100000C, "x86_64": 0x01000007}

# Kinds of machine: the platform tags pip's own code gives each (sysconfig's
# platform, a 32-bit interpreter or not, its glibc or musl, hard float), and
# the machine of the programs that run there (the first platform of their
# wheel's module).
MACHINES = [
    ("Debian amd64", "linux-x86_64", False, (2, 36), None, False, "linux_x86_64"),
    ("Alpine x86_64", "linux-x86_64", False, (-1, -1), (1, 2), False, "linux_x86_64"),
    ("CentOS 5 x86_64", "linux-x86_64", False, (2, 5), None, False, "linux_x86_64"),
    ("Debian i386", "linux-i686", False, (2, 36), None, False, "linux_i686"),
    ("i386 userland, x86_64 kernel", "linux-x86_64", True, (2, 36), None, False, "linux_i686"),
    ("Debian arm64", "linux-aarch64", False, (2, 36), None, False, "linux_aarch64"),
    ("Alpine aarch64", "linux-aarch64", False, (-1, -1), (1, 2), False, "linux_aarch64"),
    ("Debian armhf", "linux-armv7l", False, (2, 36), None, True, "linux_armv7l"),
    ("armhf userland, arm64 kernel", "linux-aarch64", True, (2, 36), None, True, "linux_armv7l"),
    ("armel userland, arm64 kernel", "linux-aarch64", True, (2, 36), None, False, "linux_armv5tel"),
    ("Debian armel, ARMv7 machine", "linux-armv7l", False, (2, 36), None, False, "linux_armv5tel"),
    ("Debian armel, ARMv5 machine", "linux-armv5tel", False, (2, 36), None, False, "linux_armv5tel"),
    ("Raspberry Pi OS, ARMv6", "linux-armv6l", False, (2, 36), None, True, "linux_armv5tel"),
    ("Alpine armv7 (hard float)", "linux-armv7l", False, (-1, -1), (1, 2), True, "linux_armv7l"),
    ("Alpine armhf, ARMv6", "linux-armv6l", False, (-1, -1), (1, 2), True, "linux_armv5tel"),
    ("32-bit Arm kernel on an ARMv8 machine", "linux-armv8l", False, (2, 36), None, False, "linux_armv5tel"),
    ("Debian ppc64el", "linux-ppc64le", False, (2, 36), None, False, "linux_ppc64le"),
    ("Debian s390x", "linux-s390x", False, (2, 36), None, False, "linux_s390x"),
    ("Debian on 64-bit little-endian MIPS", "linux-mips64", False, (2, 36), None, False, "linux_mips64"),
    ("Debian on 32-bit little-endian MIPS", "linux-mips", False, (2, 36), None, False, "linux_mips"),
    ("Debian riscv64", "linux-riscv64", False, (2, 36), None, False, "linux_riscv64"),
    ("Windows x64", "win-amd64", False, None, None, False, "win_amd64"),
    ("Windows x86", "win32", False, None, None, False, "win32"),
    ("Windows on ARM64", "win-arm64", False, None, None, False, "win_arm64"),
]


def runs_on(program, platform):
    """Whether PROGRAM is built for the machine of PLATFORM (a platform tag)."""
    if platform.startswith("macosx_"):
        machine = platform.split("_", 3)[3]
        return (program[:4] == b"\xcf\xfa\xed\xfe" and machine in MACHO
                and int.from_bytes(program[4:8], "little") == MACHO[machine]
                and int.from_bytes(program[12:16], "little") == 2)
    if platform in PE:
        offset = int.from_bytes(program[0x3C:0x40], "little")
        return (program[:2] == b"MZ" and program[offset:offset + 4] == b"PE\0\0"
                and int.from_bytes(program[offset + 4:offset + 6], "little") == PE[platform])
    machine = next(m for m in sorted(ELF, key=len, reverse=True) if platform.endswith("_" + m))
    ei_class, ei_data, e_machine = ELF[machine]
    order = "little" if ei_data == 1 else "big"
    return (program[:4] == b"\x7fELF" and program[4] == ei_class and program[5] == ei_data
            and int.from_bytes(program[18:20], order) == e_machine)


def digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


@pytest.fixture(scope="module")
def manifest(dist):
    """release.json's entries: what each release file is."""
    with open(os.path.join(dist, "release.json"), encoding="utf-8") as listed:
        return json.load(listed)["files"]


@pytest.fixture(scope="module")
def release(dist, manifest):
    """The release files' programs: target -> the programs by file name."""
    found = {}
    for entry in manifest:
        path = os.path.join(dist, entry["file"])
        if entry["kind"] == "tarball":
            top = entry["file"][:-len(".tar.gz")]
            with tarfile.open(path) as tar:
                found[entry["target"]] = {p: tar.extractfile("%s/bin/%s" % (top, p)).read() for p in PROGRAMS}
        elif entry["kind"] == "zip":
            top = entry["file"][:-len(".zip")]
            with zipfile.ZipFile(path) as archive:
                found[entry["target"]] = {p + ".exe": archive.read("%s/bin/%s.exe" % (top, p)) for p in PROGRAMS}
    assert found, "release.json names no tarball and no .zip in %s" % dist
    return found


@pytest.fixture(scope="module")
def wheels(dist, manifest):
    """Every wheel of the release, those of subfolders too: path relative to
    DIST -> its absolute path; release.json names each, and each is in its
    place: those for the index in DIST itself, the others in a subfolder."""
    found = {}
    for folder, _, files in os.walk(dist):
        for name in files:
            if name.endswith(".whl"):
                found[os.path.relpath(os.path.join(folder, name), dist)] = os.path.join(folder, name)
    listed = sorted(e["file"] for e in manifest if e["kind"] == "wheel")
    assert listed == sorted(found), "release.json names the wheels %s; the folder holds %s" % (listed, sorted(found))
    misplaced = [e["file"] for e in manifest if e["kind"] == "wheel" and e["index"] == ("/" in e["file"])]
    assert not misplaced, "in the wrong folder for whether the index takes them: %s" % misplaced
    return found


@pytest.fixture(scope="module")
def holder(release, wheels, version):
    """Each wheel checked whole; then the machine its programs are built
    for (the first platform of its module) -> the names of the wheels that
    hold them."""
    failures, held = [], {}
    for relative, path in sorted(wheels.items()):
        failures += check_wheel(os.path.basename(path), path, version, release, held)
    assert not failures, "\n".join(failures)
    owners = {o for o, _ in held.values()}
    missing = sorted(set(release) - owners)
    assert not missing, "no wheel holds the programs of %s" % ", ".join(missing)
    machine_of = {}
    for name, (_, machine) in held.items():
        machine_of.setdefault(machine, set()).add(name)
    return machine_of


def check_wheel(name, path, version, release, held):
    """What is wrong with the wheel at PATH; records in HELD whose programs
    it holds and the machine its module takes as its own."""
    failures = []
    info = Wheel(name)
    if (info.name.replace("-", "_") != DISTRIBUTION or info.version != version
            or info.pyversions != ["py3"] or info.abis != ["none"]):
        return ["%s: not %s %s for py3-none" % (name, DISTRIBUTION, version)]
    with zipfile.ZipFile(path) as wheel:
        entries = wheel.infolist()
        files = {e.filename: wheel.read(e) for e in entries}
    windows = all(p.startswith("win") for p in info.plats)
    suffix = ".exe" if windows else ""
    scripts = ["%s-%s.data/scripts/%s%s" % (DISTRIBUTION, version, p, suffix) for p in sorted(PROGRAMS)]
    meta = "%s-%s.dist-info/" % (DISTRIBUTION, version)
    want = ["tinytools/__init__.py", "tinytools/_wheel.py", *scripts,
            meta + "LICENSE", meta + "METADATA", meta + "WHEEL", meta + "RECORD"]
    if [e.filename for e in entries] != want:
        return ["%s holds, in this order: %s" % (name, " ".join(e.filename for e in entries))]
    # One time for every entry; programs executable, nothing else.
    if len({e.date_time for e in entries}) != 1:
        failures.append("%s: its entries have more than one time" % name)
    for e in entries:
        mode = e.external_attr >> 16 & 0o777
        if mode != (0o755 if e.filename in scripts else 0o644) and e.filename != meta + "RECORD":
            failures.append("%s: %s has mode %o" % (name, e.filename, mode))
    # RECORD: each other entry once, with its sha256 and size; itself unhashed.
    rows = list(csv.reader(io.StringIO(files[meta + "RECORD"].decode())))
    expected = [[f, digest(data), str(len(data))] for f, data in files.items() if f != meta + "RECORD"]
    if sorted(rows) != sorted(expected + [[meta + "RECORD", "", ""]]):
        failures.append("%s: RECORD does not match its entries" % name)
    wheel_file = files[meta + "WHEEL"].decode().splitlines()
    if "Wheel-Version: 1.0" not in wheel_file or "Root-Is-Purelib: false" not in wheel_file:
        failures.append("%s: WHEEL is %r" % (name, wheel_file))
    tag_lines = sorted(line[len("Tag: "):] for line in wheel_file if line.startswith("Tag: "))
    if tag_lines != sorted(str(t) for t in info.file_tags):
        failures.append("%s: WHEEL's tags %s differ from its name's" % (name, tag_lines))
    metadata = files[meta + "METADATA"].decode().splitlines()
    if "Name: tinytools-programs" not in metadata or "Version: " + version not in metadata:
        failures.append("%s: METADATA is %r" % (name, metadata))
    # The module's file suffix for the programs: that of the wheel's scripts.
    wheel_module = {}
    exec(files["tinytools/_wheel.py"].decode(), wheel_module)
    if wheel_module["SUFFIX"] != suffix:
        failures.append("%s: tinytools/_wheel.py gives the suffix %r, its scripts %r"
                        % (name, wheel_module["SUFFIX"], suffix))
    # Its programs: one release file's, built for every machine its tags name.
    got = {s.rsplit("/", 1)[1]: files[s] for s in scripts}
    owners = [r for r, p in release.items() if p == got]
    if len(owners) != 1:
        return failures + ["%s: its programs are those of %d release files" % (name, len(owners))]
    held[name] = (owners[0], wheel_module["PLATFORMS"][0])
    wrong = [p for p in info.plats for prog in got.values() if not runs_on(prog, p)]
    if wrong:
        failures.append("%s: its programs are not built for %s" % (name, " ".join(sorted(set(wrong)))))
    return failures


def test_every_wheel_is_whole_and_holds_one_release_files_programs(holder, wheels):
    assert sum(len(names) for names in holder.values()) == len(wheels)


@pytest.mark.parametrize("what, platform, is_32bit, glibc, musl, armhf, owner", MACHINES,
                         ids=[m[0] for m in MACHINES])
def test_pip_picks_the_wheel_whose_programs_run(what, platform, is_32bit, glibc, musl, armhf, owner,
                                               holder, wheels, monkeypatch):
    if owner not in holder:
        pytest.skip("%s was not released here" % owner)
    monkeypatch.setattr(sysconfig, "get_platform", lambda: platform)
    monkeypatch.setattr(_manylinux, "_get_glibc_version", lambda: glibc)
    monkeypatch.setattr(_manylinux, "_is_linux_armhf", lambda: armhf)
    monkeypatch.setattr(_manylinux, "_is_linux_i686", lambda: True)
    monkeypatch.setattr(_musllinux, "_get_musl_version", lambda executable: musl and _musllinux._MuslVersion(*musl))
    platforms = list(pip_tags._linux_platforms(is_32bit) if platform.startswith("linux")
                     else pip_tags._generic_platforms())
    supported = [pip_tags.Tag("py3", "none", p) for p in platforms]
    names = [os.path.basename(p) for p in wheels.values()]
    fitting = sorted((Wheel(n).support_index_min(supported), n) for n in names if Wheel(n).supported(supported))
    assert fitting, "%s (%s): no wheel fits" % (what, " ".join(platforms[:3]))
    assert len(fitting) == 1 or fitting[0][0] != fitting[1][0], \
        "%s and %s fit equally well: their tags do not decide" % (fitting[0][1], fitting[1][1])
    assert fitting[0][1] in holder[owner], "pip picks %s (%s)" % (fitting[0][1], " ".join(platforms[:3]))


# Macs: the macOS version and processor that pip's own tag code is given
# (as a Mac's interpreter would give them: platform.mac_ver() and the
# machine of its process, so an x86-64 interpreter under Rosetta says
# x86_64), and the machine of the programs pip must pick there, or None
# where no wheel may fit.
MACS = [
    ("macOS 11 on Apple silicon", (11, 0), "arm64", "arm64"),
    ("macOS 14 on Apple silicon", (14, 0), "arm64", "arm64"),
    ("macOS 14 on Apple silicon, an x86-64 interpreter (Rosetta)", (14, 0), "x86_64", "x86_64"),
    ("macOS 10.13 on an Intel Mac", (10, 13), "x86_64", "x86_64"),
    ("macOS 13 on an Intel Mac", (13, 0), "x86_64", "x86_64"),
    ("macOS 10.12 on an Intel Mac, older than the programs", (10, 12), "x86_64", None),
]


@pytest.mark.parametrize("what, mac_version, arch, owner", MACS, ids=[m[0] for m in MACS])
def test_pip_picks_the_mac_wheel_whose_programs_run(what, mac_version, arch, owner, holder, wheels):
    macs = {m for m in ("arm64", "x86_64") if m in holder}
    if not macs:
        pytest.skip("no macOS target was released here")
    if owner is not None and owner not in holder:
        pytest.skip("%s was not released here" % owner)
    platforms = list(pip_tags.mac_platforms(mac_version, arch))
    supported = [pip_tags.Tag("py3", "none", p) for p in platforms]
    names = [os.path.basename(p) for p in wheels.values()]
    fitting = sorted((Wheel(n).support_index_min(supported), n) for n in names if Wheel(n).supported(supported))
    if owner is None:
        assert not fitting, "%s: %s fit" % (what, [n for _, n in fitting])
        return
    assert fitting, "%s (%s): no wheel fits" % (what, " ".join(platforms[:3]))
    assert fitting[0][1] in holder[owner], "pip picks %s (%s)" % (fitting[0][1], " ".join(platforms[:3]))
    # The other Mac's wheel is not among those pip would take here at all.
    others = {n for m in macs - {owner} for n in holder[m]}
    assert not others & {n for _, n in fitting}, "%s: the wheels of another Mac fit: %s" % (what, fitting)


def test_every_wheel_meant_for_the_index_passes_its_upload_checks(dist):
    meant = sorted(n for n in os.listdir(dist) if n.endswith(".whl"))
    assert meant, "no wheel in %s itself" % dist
    problems = []
    for name in meant:
        with open(os.path.join(dist, name), "rb") as wheel:
            problems += index_checks.problems(name, wheel.read())
    assert not problems, "\n".join(problems)


def test_twine_check_strict_passes_for_every_wheel(wheels):
    result = subprocess.run(["twine", "check", "--strict", *sorted(wheels.values())],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
