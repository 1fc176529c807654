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
NoProgramError, whose message names this platform and machine.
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


def _platforms():
    """This interpreter's platforms, named as the wheel's platform tags
    name them ("linux_x86_64", "win_amd64"), found as pip finds them."""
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
            "install the tinytools wheel that pip picks here" % (here, held)
        )
    program = _program(name + _wheel.SUFFIX)
    if not os.path.isfile(program):
        raise NoProgramError(
            "tinytools: no %s for %s: it is not at %s, where pip installs this "
            "package's scripts" % (name, here, program)
        )
    return program


def __getattr__(name):
    if name in PROGRAMS:
        return path(name)
    raise AttributeError("module 'tinytools' has no attribute %r" % name)


def __dir__():
    return sorted(list(globals()) + list(PROGRAMS))
