# SPDX-License-Identifier: MIT
"""The paths of the tinytools programs that came with this package.

pip installs the wheel's programs as its scripts: into the environment's
bin/ (Scripts\\ on Windows), unchanged, so they are on PATH in an activated
virtual environment. This module gives their absolute paths, where the
installer's RECORD of this package says it put them, in whatever install
scheme (a virtual environment, --user, --prefix, --target, the system's,
a platform library under lib64):

    import subprocess, tinytools
    subprocess.run([tinytools.arglist, "", "50% off"])

tinytools.arglist, tinytools.argcount and tinytools.quotient are the paths
of the program files themselves (str); tinytools.path(NAME) is the same.
Where this copy holds no program that runs here, each raises
NoProgramError, whose message names this platform and machine (on a Mac,
and the wheel that serves it). On a Mac the program's own header says
which processors it runs on (a Mach-O file, or a universal one).
"""

import csv
import glob
import os
import platform
import sys
import sysconfig

from . import _wheel

__all__ = ["NoProgramError", "path", "PROGRAMS", "arglist", "argcount", "quotient"]

PROGRAMS = ("arglist", "argcount", "quotient")


class NoProgramError(LookupError):
    """No program of this package runs on this platform and machine."""


# The Mach-O CPU types (cputype, with the 64-bit flag 0x01000000) of the
# Macs that run the programs, by the machine name that macOS's uname gives.
_MACHO_CPUS = {0x0100000C: "arm64", 0x01000007: "x86_64"}
# A thin Mach-O file's magic number as its first four bytes hold it, and
# the byte order it is written in; a universal (fat) file's header is
# big-endian.
_MACHO_MAGIC = {b"\xcf\xfa\xed\xfe": "little", b"\xce\xfa\xed\xfe": "little",
                b"\xfe\xed\xfa\xcf": "big", b"\xfe\xed\xfa\xce": "big"}
_FAT_MAGIC = b"\xca\xfe\xba\xbe"


def _is_mac():
    return sys.platform == "darwin"


def _platforms():
    """This interpreter's platforms, named as the wheel's platform tags
    name them ("linux_x86_64", "win_amd64"; on a Mac its machine, "arm64"
    or "x86_64"), found as pip finds them."""
    if _is_mac():
        # pip takes a Mac's machine from uname, not from sysconfig's
        # platform (which a universal2 interpreter names universal2); an
        # x86-64 interpreter under Rosetta sees x86_64.
        return [platform.machine()]
    name = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    if not name.startswith("linux_"):
        return [name]
    machine = name[len("linux_"):]
    # A 32-bit interpreter on a 64-bit kernel sees the kernel's machine.
    if sys.maxsize <= 2**32:
        machine = {"x86_64": "i686", "aarch64": "armv8l"}.get(machine, machine)
    # A 32-bit Arm userland on an ARMv8 kernel runs ARMv7 programs.
    machines = {"armv8l": ["armv8l", "armv7l"]}.get(machine, [machine])
    return ["linux_" + m for m in machines]


def _recorded_program(library, name):
    """Where the installer put the program NAME, as it wrote in this
    package's RECORD (paths relative to LIBRARY, the folder that holds the
    package): right in every install scheme, a platlib under lib64 too.
    None where no RECORD names it."""
    for record in glob.glob(os.path.join(glob.escape(library), "tinytools_programs-*.dist-info", "RECORD")):
        with open(record, newline="", encoding="utf-8") as rows:
            for row in csv.reader(rows):
                if row and row[0].replace("\\", "/").rsplit("/", 1)[-1] == name:
                    return os.path.normpath(os.path.join(library, row[0]))
    return None


def _scripts_folder(library):
    """The scripts path of the installation scheme whose library folder is
    LIBRARY, or None."""
    for scheme in sysconfig.get_scheme_names():
        try:
            paths = sysconfig.get_paths(scheme)
        except KeyError:
            continue
        if any(os.path.realpath(paths[key]) == library for key in ("purelib", "platlib")):
            return paths["scripts"]
    return None


def _program(name):
    """The path of the program file NAME (with its suffix) of this copy:
    where the installer's RECORD says it put it; else in bin/ beside the
    package, where `pip install --target DIR` moves it (its RECORD then
    names the place pip built it in); else in the scripts folder of the
    scheme whose library holds the package. Where it is in none, the place
    pip would have put it."""
    library = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    beside = os.path.join(library, "bin", name)
    scripts = _scripts_folder(os.path.realpath(library))
    places = [p for p in (_recorded_program(library, name), beside, scripts and os.path.join(scripts, name)) if p]
    for place in places:
        if os.path.isfile(place):
            return place
    return beside if os.path.isdir(os.path.dirname(beside)) else places[0]


def _macho_machines(program):
    """The machines of the Mach-O program at PROGRAM, each slice's of a
    universal one ("arm64", "x86_64", or a CPU type this module does not
    know, in hex); None where it is no Mach-O file."""
    try:
        with open(program, "rb") as data:
            head = data.read(4096)
    except OSError:
        return None
    if head[:4] in _MACHO_MAGIC:
        cpus = [int.from_bytes(head[4:8], _MACHO_MAGIC[head[:4]])]
    elif head[:4] == _FAT_MAGIC:
        # fat_arch entries of 20 bytes, each beginning with its cputype.
        count = min(int.from_bytes(head[4:8], "big"), (len(head) - 8) // 20)
        cpus = [int.from_bytes(head[8 + 20 * i:12 + 20 * i], "big") for i in range(count)]
    else:
        return None
    return [_MACHO_CPUS.get(cpu, "CPU type 0x%08x" % cpu) for cpu in cpus]


def _mac_wheel():
    """On a Mac, the wheel that serves it, as the end of a message."""
    if not _is_mac():
        return ""
    return " (on this Mac, the macosx_*_%s wheel of tinytools-programs)" % platform.machine()


def path(name):
    """The absolute path of the program NAME (one of PROGRAMS)."""
    if name not in PROGRAMS:
        raise ValueError("tinytools: no program %r; there are %s" % (name, ", ".join(PROGRAMS)))
    here = "%s %s (%s" % (
        platform.system() or sys.platform,
        platform.machine() or "unknown machine",
        " or ".join(_platforms()),
    )
    held = " or ".join(_wheel.PLATFORMS)
    if sys.byteorder != _wheel.BYTEORDER:
        here += ", %s-endian" % sys.byteorder
        held += " (%s-endian)" % _wheel.BYTEORDER
    here += ")"
    if not set(_platforms()) & set(_wheel.PLATFORMS) or sys.byteorder != _wheel.BYTEORDER:
        raise NoProgramError(
            "tinytools: no program for %s: this copy holds the programs for %s; "
            "install the tinytools wheel that pip picks here%s" % (here, held, _mac_wheel())
        )
    program = _program(name + _wheel.SUFFIX)
    if not os.path.isfile(program):
        raise NoProgramError(
            "tinytools: no %s for %s: it is not at %s, where pip installs this "
            "package's scripts" % (name, here, program)
        )
    if _is_mac():
        machines = _macho_machines(program)
        if machines is None or platform.machine() not in machines:
            raise NoProgramError(
                "tinytools: no %s for %s: %s is %s; install the tinytools wheel that pip picks here%s"
                % (name, here, program, "a Mach-O program for " + " and ".join(machines) if machines
                   else "no Mach-O program", _mac_wheel())
            )
    return program


def __getattr__(name):
    if name in PROGRAMS:
        return path(name)
    raise AttributeError("module 'tinytools' has no attribute %r" % name)


def __dir__():
    return sorted(list(globals()) + list(PROGRAMS))
