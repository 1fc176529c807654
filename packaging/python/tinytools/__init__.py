# SPDX-License-Identifier: MIT
"""The paths of the tinytools programs that came with this package.

pip installs the wheel's programs as its scripts: into the environment's
bin/ (Scripts\\ on Windows), unchanged, so they are on PATH in an activated
virtual environment. This module gives their absolute paths:

    import subprocess, tinytools
    subprocess.run([tinytools.arglist, "", "50% off"])

tinytools.arglist, tinytools.argcount and tinytools.quotient are the paths
of the program files themselves (str); tinytools.path(NAME) is the same.
Where this copy holds no program that runs here, each raises
NoProgramError, whose message names this platform and machine.
"""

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


def _scripts_folder():
    """Where pip put this package's scripts: the scripts path of the
    installation scheme whose library folder holds this module, or, after
    `pip install --target DIR`, DIR/bin."""
    library = os.path.realpath(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    for scheme in sysconfig.get_scheme_names():
        try:
            paths = sysconfig.get_paths(scheme)
        except KeyError:
            continue
        if any(os.path.realpath(paths[key]) == library for key in ("purelib", "platlib")):
            return paths["scripts"]
    return os.path.join(library, "bin")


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
    program = os.path.join(_scripts_folder(), name + _wheel.SUFFIX)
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
