# SPDX-License-Identifier: MIT
"""The checks that the public Python index documents for an uploaded wheel,
as one function, problems(FILENAME, DATA), shared by the release tests and
by the test upload index (tests/index_server.py):

- the file name is NAME-VERSION(-BUILD)-PYTHON-ABI-PLATFORM.whl, and every
  platform tag in it is on the index's list of accepted tags (Linux,
  Windows and macOS ones);
- the wheel is a zip archive holding NAME-VERSION.dist-info/ with METADATA,
  WHEEL and RECORD;
- METADATA has a Metadata-Version the index knows, and its Name and
  Version are those of the file name (names compared in their normalized
  form);
- RECORD names every other entry once (a name listed twice is refused),
  each row with the entry's sha256 and size, and nothing that is not
  there.

usage: python3 tests/index_checks.py WHEEL...   (prints each problem;
status 1 if any)
"""

import base64
import csv
import email.parser
import hashlib
import io
import os
import re
import sys
import zipfile

# The machines for which the index accepts a platform tag of each family.
MANYLINUX_MACHINES = ("x86_64", "i686", "aarch64", "armv7l", "ppc64", "ppc64le", "s390x", "riscv64")
MUSLLINUX_MACHINES = ("x86_64", "i686", "aarch64", "armv7l", "ppc64le", "s390x", "riscv64")
LEGACY_MANYLINUX = {
    "manylinux1": ("x86_64", "i686"),
    "manylinux2010": ("x86_64", "i686"),
    "manylinux2014": ("x86_64", "i686", "aarch64", "armv7l", "ppc64", "ppc64le", "s390x"),
}
OTHER_PLATFORMS = ("linux_armv6l", "linux_armv7l", "win32", "win_amd64", "win_arm64")
# macOS: macosx_10_MINOR_ARCH for the 10.x releases, whose minor version
# rose, and macosx_MAJOR_0_ARCH from 11 on, for the majors the index
# lists; ARCH one of these ("fat3", not "fat32", is what the index lists).
MACOS_MAJORS = ("11", "12", "13", "14", "15", "26")
MACOS_ARCHES = ("ppc", "ppc64", "i386", "x86_64", "arm64", "intel", "fat", "fat3", "fat64", "universal",
                "universal2")
METADATA_VERSIONS = ("1.0", "1.1", "1.2", "2.0", "2.1", "2.2", "2.3", "2.4")

WHEEL_NAME = re.compile(
    r"^(?P<name>[A-Za-z0-9](?:[A-Za-z0-9._]*[A-Za-z0-9])?)-(?P<version>[^-]+)"
    r"(?:-(?P<build>\d[^-]*))?-(?P<python>[^-]+)-(?P<abi>[^-]+)-(?P<platform>[^-]+)\.whl$"
)


def platform_accepted(tag):
    """Whether the index accepts the platform tag TAG."""
    if tag in OTHER_PLATFORMS:
        return True
    match = re.match(r"^macosx_(\d+)_(\d+)_(.+)$", tag)
    if match:
        major, minor, machine = match.groups()
        return machine in MACOS_ARCHES and (major == "10" or (major in MACOS_MAJORS and minor == "0"))
    match = re.match(r"^(manylinux|musllinux)_\d+_\d+_(.+)$", tag)
    if match:
        family, machine = match.groups()
        return machine in (MANYLINUX_MACHINES if family == "manylinux" else MUSLLINUX_MACHINES)
    legacy, _, machine = tag.partition("_")
    return machine in LEGACY_MANYLINUX.get(legacy, ())


def normalize(name):
    """A project name in its normalized form (PEP 503)."""
    return re.sub(r"[-_.]+", "-", name).lower()


def _digest(data):
    return "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()


def problems(filename, data):
    """What the index would refuse in the wheel DATA uploaded as FILENAME:
    a list of reasons, empty where it takes it."""
    match = WHEEL_NAME.match(filename)
    if not match:
        return ["%s: not a wheel file name" % filename]
    found = []
    refused = [t for t in match["platform"].split(".") if not platform_accepted(t)]
    if refused:
        found.append("%s: unsupported platform tag '%s'" % (filename, "', '".join(refused)))
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
        files = {entry.filename: archive.read(entry) for entry in archive.infolist()}
    except (zipfile.BadZipFile, ValueError) as error:
        return found + ["%s: not a zip archive (%s)" % (filename, error)]
    info = "%s-%s.dist-info/" % (match["name"], match["version"])
    missing = [info + f for f in ("METADATA", "WHEEL", "RECORD") if info + f not in files]
    if missing:
        return found + ["%s: no %s" % (filename, ", ".join(missing))]

    metadata = email.parser.BytesHeaderParser().parsebytes(files[info + "METADATA"])
    if metadata.get("Metadata-Version") not in METADATA_VERSIONS:
        found.append("%s: Metadata-Version %r is not one the index knows" % (filename, metadata.get("Metadata-Version")))
    if normalize(metadata.get("Name", "")) != normalize(match["name"]):
        found.append("%s: METADATA names %r, the file name %r" % (filename, metadata.get("Name"), match["name"]))
    if metadata.get("Version") != match["version"]:
        found.append("%s: METADATA gives version %r, the file name %r" % (filename, metadata.get("Version"), match["version"]))

    try:
        rows = list(csv.reader(io.StringIO(files[info + "RECORD"].decode("utf-8"))))
    except (UnicodeDecodeError, csv.Error) as error:
        return found + ["%s: RECORD is unreadable (%s)" % (filename, error)]
    # Every row is checked: a name listed twice is refused, and each of its
    # rows must give the entry's hash and size, not only the first or last.
    recorded = {}
    for row in rows:
        if len(row) != 3:
            found.append("%s: RECORD row %r is malformed" % (filename, ",".join(row)))
            continue
        recorded.setdefault(row[0], []).append(row)
    for name, listed in recorded.items():
        if len(listed) > 1:
            found.append("%s: RECORD lists %s %d times" % (filename, name, len(listed)))
    for name, content in files.items():
        if name == info + "RECORD" or name.endswith("/"):
            continue
        listed = recorded.pop(name, None)
        if listed is None:
            found.append("%s: %s is not in RECORD" % (filename, name))
            continue
        for row in listed:
            if row[1] != _digest(content):
                found.append("%s: RECORD's hash of %s is wrong" % (filename, name))
            elif row[2] != str(len(content)):
                found.append("%s: RECORD's size of %s is %s, not %d" % (filename, name, row[2], len(content)))
    recorded.pop(info + "RECORD", None)
    for name in recorded:
        found.append("%s: RECORD names %s, which the wheel does not hold" % (filename, name))
    return found


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: index_checks.py WHEEL...")
    failed = False
    for path in sys.argv[1:]:
        with open(path, "rb") as wheel:
            for problem in problems(os.path.basename(path), wheel.read()):
                print(problem)
                failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
