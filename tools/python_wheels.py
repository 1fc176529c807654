#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the Python wheels into OUT, from the release files there: one
wheel for each tinytools-VERSION-linux-ARCH.tar.gz and for each Windows
.zip (win64, win32), of the distribution tinytools-programs (the name
tinytools is another project's on the Python index), named
tinytools_programs-VERSION-py3-none-PLATFORMS.whl.

Each wheel holds the three programs, byte for byte those of its tarball or
.zip, as its scripts (tinytools_programs-VERSION.data/scripts/), which pip installs
unchanged into the environment's bin/ (Scripts\\ on Windows); and the
module tinytools (packaging/python/tinytools), which gives their paths. The
wheel is packed by `wheel pack` (Debian: python3-wheel), which writes RECORD
and takes every time stamp from SOURCE_DATE_EPOCH; the files are laid here
in a fixed order with fixed permissions, so the same release files give the
same bytes. Platform tags: see platform_tags() and docs/design.md.

usage: tools/python_wheels.py OUT VERSION
"""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ("arglist", "argcount", "quotient")
# The distribution's name on the index, and that name as file names spell
# it (the wheel's, its .dist-info and .data folders'). The module that is
# imported stays tinytools.
DISTRIBUTION = "tinytools-programs"
FILE_NAME = DISTRIBUTION.replace("-", "_")

# The machines for which pip offers manylinux tags, with the oldest glibc
# it offers there (manylinux_2_5 on x86, manylinux_2_17 elsewhere) and the
# older name of that tag where one exists for the machine (PEP 513, 599).
# pip offers none for the others (mips, armv5tel); and for armv7l only to a
# hard-float interpreter.
MANYLINUX = {
    "x86_64": ("2_5", "manylinux1"),
    "i686": ("2_5", "manylinux1"),
    "aarch64": ("2_17", "manylinux2014"),
    "ppc64le": ("2_17", "manylinux2014"),
    "s390x": ("2_17", "manylinux2014"),
    "armv7l": ("2_17", "manylinux2014"),
    "riscv64": ("2_17", None),
}
# The armel programs (ARMv5TE, soft float, static) run on every later
# 32-bit Arm machine, with or without an FPU: their wheel is tagged for
# each, with the tags that say nothing of the float ABI. The armhf programs
# need ARMv7 with VFPv3, which only pip's manylinux armv7l tags promise (a
# hard-float interpreter): their wheel carries those alone.
SERVES = {"armv5tel": ("armv5tel", "armv6l", "armv7l", "armv8l"), "armv7l": ()}


def platform_tags(machine):
    """The platform tags of the wheel of MACHINE (platforms.txt's python
    column). The programs are static and need no C library, so every tag
    that pip gives a Linux machine holds: the oldest manylinux tag it
    offers there, musllinux_1_0 (any musl), and linux_MACHINE, which pip
    gives every interpreter on that machine."""
    tags = []
    if machine in MANYLINUX:
        glibc, legacy = MANYLINUX[machine]
        tags.append("manylinux_%s_%s" % (glibc, machine))
        if legacy:
            tags.append("%s_%s" % (legacy, machine))
    for served in SERVES.get(machine, (machine,)):
        tags.append("musllinux_1_0_" + served)
        # The index refuses linux_MACHINE where a manylinux tag serves.
        if machine not in MANYLINUX:
            tags.append("linux_" + served)
    return tags


def python_machines():
    """platforms.txt: Debian architecture -> the machine in platform tags."""
    machines = {}
    with open(os.path.join(TOP, "tools", "platforms.txt"), encoding="utf-8") as table:
        header = None
        for line in table:
            if line.startswith("# debian "):
                header = line[1:].split()
            elif line.strip() and not line.startswith("#"):
                row = dict(zip(header, line.split()))
                machines[row["debian"]] = row["python"]
    return machines


def byte_order(program):
    """The byte order of an ELF program (a PE one is little-endian)."""
    if program[:4] == b"\x7fELF":
        return {1: "little", 2: "big"}[program[5]]
    return "little"


def programs_of(release_file, suffix):
    """The three programs in a tarball's or a zip's bin/, by name."""
    found = {}
    if release_file.endswith(".zip"):
        with zipfile.ZipFile(release_file) as archive:
            for name in archive.namelist():
                found[name] = archive.read(name)
    else:
        with tarfile.open(release_file) as archive:
            for member in archive.getmembers():
                if member.isfile():
                    found[member.name] = archive.extractfile(member).read()
    programs = {}
    for program in PROGRAMS:
        matches = [data for name, data in found.items() if name.endswith("/bin/" + program + suffix)]
        if len(matches) != 1:
            sys.exit("python_wheels: %s holds %d files bin/%s%s" % (release_file, len(matches), program, suffix))
        programs[program + suffix] = matches[0]
    return programs


def lay(path, data, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    os.chmod(path, mode)


def metadata(version):
    """The wheel's METADATA: its fields, then packaging/python/README.md as
    the description (Markdown) that the index shows on the project's page."""
    with open(os.path.join(TOP, "packaging", "project.json"), encoding="utf-8") as urls:
        urls = json.load(urls)
    with open(os.path.join(TOP, "packaging", "python", "README.md"), encoding="utf-8") as readme:
        description = readme.read()
    return (
        "Metadata-Version: 2.1\n"
        "Name: %s\n"
        "Version: %s\n"
        "Summary: arglist, argcount and quotient: exact child processes for "
        "the tests of launchers, as the programs themselves\n"
        "Home-page: %s\n"
        "License: MIT\n"
        "Project-URL: Source, %s\n"
        "Project-URL: Issues, %s\n"
        "Classifier: License :: OSI Approved :: MIT License\n"
        "Classifier: Topic :: Software Development :: Testing\n"
        "Requires-Python: >=3.7\n"
        "Description-Content-Type: text/markdown\n"
        "\n%s" % (DISTRIBUTION, version, urls["homepage"], urls["repository"], urls["issues"], description)
    )


def write_wheel(out, version, platforms, tags, programs, work):
    """Lays the wheel's files in WORK and packs them into OUT."""
    root = os.path.join(work, "%s-%s" % (FILE_NAME, version))
    info = os.path.join(root, "%s-%s.dist-info" % (FILE_NAME, version))
    scripts = os.path.join(root, "%s-%s.data" % (FILE_NAME, version), "scripts")
    for name, data in programs.items():
        lay(os.path.join(scripts, name), data, 0o755)
    module = os.path.join(TOP, "packaging", "python", "tinytools")
    for name in sorted(os.listdir(module)):
        if name.endswith(".py"):
            with open(os.path.join(module, name), "rb") as source:
                lay(os.path.join(root, "tinytools", name), source.read(), 0o644)
    suffix = ".exe" if platforms[0].startswith("win") else ""
    lay(
        os.path.join(root, "tinytools", "_wheel.py"),
        (
            "# SPDX-License-Identifier: MIT\n"
            "# Written by tools/python_wheels.py for this wheel: the platforms\n"
            "# whose programs it holds, their byte order and their file suffix.\n"
            "PLATFORMS = %r\nBYTEORDER = %r\nSUFFIX = %r\n"
            % (tuple(platforms), byte_order(next(iter(programs.values()))), suffix)
        ).encode(),
        0o644,
    )
    with open(os.path.join(TOP, "LICENSE"), "rb") as licence:
        lay(os.path.join(info, "LICENSE"), licence.read(), 0o644)
    lay(os.path.join(info, "METADATA"), metadata(version).encode(), 0o644)
    wheel = "Wheel-Version: 1.0\nGenerator: tools/python_wheels.py\nRoot-Is-Purelib: false\n"
    wheel += "".join("Tag: py3-none-%s\n" % tag for tag in tags)
    lay(os.path.join(info, "WHEEL"), wheel.encode(), 0o644)
    for folder, _, _ in os.walk(root):
        os.chmod(folder, 0o755)
    subprocess.run(
        [sys.executable, "-m", "wheel", "pack", "--dest-dir", out, root],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    shutil.rmtree(root)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: tools/python_wheels.py OUT VERSION")
    out, version = sys.argv[1:]
    if "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("python_wheels: SOURCE_DATE_EPOCH is not set")
    try:
        import wheel  # noqa: F401
    except ImportError:
        sys.exit("python_wheels: %s has no module wheel (Debian: python3-wheel)" % sys.executable)
    machines = python_machines()
    prefix = "tinytools-%s-" % version
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(os.listdir(out)):
            if not name.startswith(prefix):
                continue
            kind = name[len(prefix):]
            path = os.path.join(out, name)
            if kind.startswith("linux-") and kind.endswith(".tar.gz"):
                machine = machines[kind[len("linux-"):-len(".tar.gz")]]
                tags = platform_tags(machine)
                platforms = ["linux_" + m for m in SERVES.get(machine, ()) or (machine,)]
                write_wheel(out, version, platforms, tags, programs_of(path, ""), work)
            elif kind in ("win64.zip", "win32.zip"):
                tag = {"win64.zip": "win_amd64", "win32.zip": "win32"}[kind]
                write_wheel(out, version, [tag], [tag], programs_of(path, ".exe"), work)


if __name__ == "__main__":
    main()
