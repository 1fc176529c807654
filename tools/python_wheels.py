# SPDX-License-Identifier: MIT
"""Writes the Python wheels into OUT, from the release files there (used by
tools/release.py): for each target it names, whose tarball or .zip is in
OUT already, a wheel with the platform tags of its wheel column, which
the package index accepts, and in OUT/find-links/ one with those of its
findlinks column, which the index would refuse, for --find-links users; tags
and file names (tinytools_programs-VERSION-py3-none-TAGS.whl) are those of
tools/targets.py, and the file `wheel pack` writes must be that one; of the
distribution tinytools-programs (the name tinytools is another project's
on the Python index).

Each wheel holds the three programs, byte for byte those of its tarball or
.zip, as its scripts (tinytools_programs-VERSION.data/scripts/), which pip installs
unchanged into the environment's bin/ (Scripts\\ on Windows); and the
module tinytools (packaging/python/tinytools), which gives their paths. The
wheel is packed by `wheel pack` (Debian: python3-wheel), which writes RECORD
and takes every time stamp from SOURCE_DATE_EPOCH; the files are laid here
in a fixed order with fixed permissions, so the same release files give the
same bytes. Platform tags: see tools/targets.txt and docs/design.md.
"""

import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import targets

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The magic numbers of a thin Mach-O file (32- and 64-bit), as its first
# four bytes hold them in the file's own byte order.
MACHO_MAGIC = {b"\xce\xfa\xed\xfe": "little", b"\xcf\xfa\xed\xfe": "little",
               b"\xfe\xed\xfa\xce": "big", b"\xfe\xed\xfa\xcf": "big"}
# A universal (fat) Mach-O file's: its header is big-endian, then come its
# slices, each a thin Mach-O file.
FAT_MAGIC = b"\xca\xfe\xba\xbe"


def byte_order(program):
    """The byte order of a program: an ELF one's from its header (EI_DATA),
    a Mach-O one's from its magic number (a universal one's from those of
    its slices, which must agree); a PE one is little-endian."""
    if program[:4] == b"\x7fELF":
        return {1: "little", 2: "big"}[program[5]]
    if program[:4] in MACHO_MAGIC:
        return MACHO_MAGIC[program[:4]]
    if program[:4] == FAT_MAGIC:
        # fat_arch: cputype, cpusubtype, offset, size, align (4 bytes each).
        count = int.from_bytes(program[4:8], "big")
        offsets = [int.from_bytes(program[8 + 20 * i + 8:8 + 20 * i + 12], "big") for i in range(count)]
        orders = {MACHO_MAGIC.get(program[o:o + 4]) for o in offsets}
        if len(orders) != 1 or None in orders:
            sys.exit("python_wheels: a universal Mach-O program whose slices are not of one byte order")
        return orders.pop()
    if program[:2] == b"MZ":
        return "little"
    sys.exit("python_wheels: a program that is neither ELF, Mach-O nor PE (%r)" % program[:4])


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
    for program in targets.PROGRAMS:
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
        "\n%s" % (targets.DISTRIBUTION, version, urls["homepage"], urls["repository"], urls["issues"], description)
    )


def write_wheel(out, version, platforms, tags, programs, work):
    """Lays the wheel's files in WORK and packs them into OUT."""
    root = os.path.join(work, "%s-%s" % (targets.WHEEL_NAME, version))
    info = os.path.join(root, "%s-%s.dist-info" % (targets.WHEEL_NAME, version))
    scripts = os.path.join(root, "%s-%s.data" % (targets.WHEEL_NAME, version), "scripts")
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
    os.makedirs(out, exist_ok=True)
    subprocess.run(
        [sys.executable, "-m", "wheel", "pack", "--dest-dir", out, root],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    shutil.rmtree(root)


def write_wheels(out, version, chosen):
    """Writes the wheels of the CHOSEN targets (their tarball or .zip
    already in OUT): for each, the one for the index and the one for
    find-links/ that the model names, where it names them."""
    if "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("python_wheels: SOURCE_DATE_EPOCH is not set")
    try:
        import wheel  # noqa: F401
    except ImportError:
        sys.exit("python_wheels: %s has no module wheel (Debian: python3-wheel)" % sys.executable)
    with tempfile.TemporaryDirectory() as work:
        for target in chosen:
            programs = programs_of(os.path.join(out, target.archive(version)),
                                   ".exe" if target.system == "windows" else "")
            for tags, made in ((target.wheel_tags, target.wheel_file(version)),
                               (target.findlinks_tags, target.findlinks_file(version))):
                if not tags:
                    continue
                packed = tempfile.mkdtemp(dir=work)
                write_wheel(packed, version, target.machines, tags, programs, work)
                written = sorted(os.listdir(packed))
                if written != [os.path.basename(made)]:
                    sys.exit("python_wheels: %s: `wheel pack` wrote %s, not %s"
                             % (target.name, " ".join(written) or "nothing", made))
                os.makedirs(os.path.dirname(os.path.join(out, made)), exist_ok=True)
                shutil.move(os.path.join(packed, written[0]), os.path.join(out, made))
