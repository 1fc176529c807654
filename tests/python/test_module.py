# SPDX-License-Identifier: MIT
"""The module tinytools as pip --target lays a wheel of the release
(TINYTOOLS_DIST), asked for a program by interpreters of other kinds: the
interpreter's platform and word size are set before the module is asked,
and the wheel's platforms are those of another wheel, as written in its
tinytools/_wheel.py; and on a Mac (the interpreter made to say so), each
macOS wheel, its programs' Mach-O header replaced by small ones."""

import os
import shutil
import subprocess
import sys

import pytest

# (what, sysconfig's platform, a 32-bit interpreter, the wheel's platforms,
# whether the module gives the program)
CASES = [
    ("x86-64 interpreter, x86-64 wheel", "linux-x86_64", False, ("linux_x86_64",), True),
    ("32-bit interpreter on an x86-64 kernel, i686 wheel", "linux-x86_64", True, ("linux_i686",), True),
    ("32-bit interpreter on an x86-64 kernel, x86-64 wheel", "linux-x86_64", True, ("linux_x86_64",), False),
    ("x86-64 interpreter, i686 wheel", "linux-x86_64", False, ("linux_i686",), False),
    ("32-bit interpreter on an arm64 kernel, armel wheel", "linux-aarch64", True,
     ("linux_armv5tel", "linux_armv6l", "linux_armv7l", "linux_armv8l"), True),
    ("32-bit interpreter on an arm64 kernel, armhf wheel", "linux-aarch64", True, ("linux_armv7l",), True),
    ("32-bit interpreter on an arm64 kernel, arm64 wheel", "linux-aarch64", True, ("linux_aarch64",), False),
    ("arm64 interpreter, armel wheel", "linux-aarch64", False, ("linux_armv7l", "linux_armv8l"), False),
    # Windows on ARM64: sysconfig's platform win-arm64 (platform.machine()
    # is ARM64 there).
    ("Windows on ARM64 interpreter, ARM64 wheel", "win-arm64", False, ("win_arm64",), True),
    ("Windows x64 interpreter, ARM64 wheel", "win-amd64", False, ("win_arm64",), False),
    ("Windows on ARM64 interpreter, x64 wheel", "win-arm64", False, ("win_amd64",), False),
]

ASK = """
import sys, sysconfig
sysconfig.get_platform = lambda: sys.argv[1]
if sys.argv[2] == "32":
    sys.maxsize = 2**31 - 1
import tinytools
try:
    print(tinytools.arglist)
except tinytools.NoProgramError as error:
    print("NoProgramError: %s" % error)
"""


def ask(target, platform, bits):
    result = subprocess.run([sys.executable, "-c", ASK, platform, bits], env=dict(os.environ, PYTHONPATH=target),
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def laid(dist, folder, platform=None):
    """pip install --target FOLDER of the wheel pip picks (for PLATFORM)."""
    command = [sys.executable, "-m", "pip", "install", "--no-index", "--no-deps", "--find-links", dist,
               "--only-binary=:all:", "--target", folder, "tinytools-programs"]
    if platform:
        command += ["--platform", platform]
    result = subprocess.run(command, capture_output=True, text=True)
    return result.returncode == 0


@pytest.fixture(scope="module")
def native(dist, tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("native"))
    assert laid(dist, folder), "pip installs no wheel of %s here" % dist
    return folder


@pytest.mark.parametrize("what, platform, is_32bit, platforms, found", CASES, ids=[c[0] for c in CASES])
def test_the_module_takes_the_programs_that_run(what, platform, is_32bit, platforms, found, native, tmp_path):
    copy = str(tmp_path / "copy")
    # Without pip's compiled modules, which a _wheel.py of the same size and
    # time would not replace.
    shutil.copytree(native, copy, ignore=shutil.ignore_patterns("__pycache__"))
    module = os.path.join(copy, "tinytools", "_wheel.py")
    with open(module) as written:
        lines = [line for line in written if not line.startswith("PLATFORMS = ")]
    with open(module, "w") as rewritten:
        rewritten.writelines(lines + ["PLATFORMS = %r\n" % (platforms,)])
    got = ask(copy, platform, "32" if is_32bit else "64")
    if found:
        assert got == os.path.join(copy, "bin", "arglist")
    else:
        assert got.startswith("NoProgramError: tinytools: no program for "), got


# Each Windows .zip's name part, its wheel's tag, and sysconfig's platform
# on the machines that run it.
WINDOWS = [("win64", "win_amd64", "win-amd64"), ("winarm64", "win_arm64", "win-arm64")]


@pytest.mark.parametrize("system, tag, platform", WINDOWS, ids=[w[1] for w in WINDOWS])
def test_the_windows_wheel_gives_the_exe(system, tag, platform, dist, tmp_path):
    if not any(n.startswith("tinytools-") and n.endswith("-%s.zip" % system) for n in os.listdir(dist)):
        pytest.skip("no %s .zip was released here, so no %s wheel" % (system, tag))
    folder = str(tmp_path / "windows")
    assert laid(dist, folder, tag), "no %s wheel in %s" % (tag, dist)
    got = ask(folder, platform, "64")
    assert got == os.path.join(folder, "bin", "arglist.exe")
    assert os.path.isfile(got)


# On a Mac: the interpreter says darwin, Darwin and its machine (as uname
# gives it) before the module is asked for arglist.
MAC_ASK = """
import platform, sys
sys.platform = "darwin"
platform.system = lambda: "Darwin"
platform.machine = lambda: sys.argv[1]
import tinytools
try:
    print(tinytools.arglist)
except tinytools.NoProgramError as error:
    print("NoProgramError: %s" % error)
"""
# Mach-O CPU types, as macOS's uname names their machines.
CPU_TYPES = {"arm64": 0x0100000C, "x86_64": 0x01000007}


def thin(cpu):
    """The first bytes of a 64-bit little-endian Mach-O executable for CPU."""
    return b"\xcf\xfa\xed\xfe" + cpu.to_bytes(4, "little") + bytes(4) + (2).to_bytes(4, "little") + bytes(64)


def universal(*cpus):
    """The first bytes of a universal Mach-O file with a slice for each CPU
    (fat_arch entries of 20 bytes, big-endian, cputype first)."""
    return (b"\xca\xfe\xba\xbe" + len(cpus).to_bytes(4, "big")
            + b"".join(c.to_bytes(4, "big") + bytes(16) for c in cpus) + bytes(64))


def mac_wheels(dist):
    """The macOS wheels of the release: machine -> platform tag."""
    found = {}
    for name in os.listdir(dist):
        tag = name[:-len(".whl")].rsplit("-", 1)[-1] if name.endswith(".whl") else ""
        if tag.startswith("macosx_"):
            found[tag.split("_", 3)[3]] = tag
    return found


def mac_ask(folder, machine):
    result = subprocess.run([sys.executable, "-c", MAC_ASK, machine], env=dict(os.environ, PYTHONPATH=folder),
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


# (what, the Mac's machine: the wheel's own or the other, what the wheel's
# arglist is made (None: as released), the end of the error, or None where
# the module gives the program). The wheel the error names is this Mac's.
OTHER = {"arm64": "x86_64", "x86_64": "arm64"}
MAC_CASES = [
    ("its own Mac", "own", None, None),
    ("the other Mac", "other", None,
     "this copy holds the programs for {wheel}; install the tinytools wheel that pip picks here "
     "(on this Mac, the macosx_*_{mac} wheel of tinytools-programs)"),
    ("a thin header for the other processor", "own", lambda m: thin(CPU_TYPES[OTHER[m]]),
     "{program} is a Mach-O program for {other}; install the tinytools wheel that pip picks here "
     "(on this Mac, the macosx_*_{mac} wheel of tinytools-programs)"),
    ("a universal header with both processors", "own",
     lambda m: universal(CPU_TYPES[OTHER[m]], CPU_TYPES[m]), None),
    ("a universal header for the other processor alone", "own", lambda m: universal(CPU_TYPES[OTHER[m]]),
     "{program} is a Mach-O program for {other}; install the tinytools wheel that pip picks here "
     "(on this Mac, the macosx_*_{mac} wheel of tinytools-programs)"),
    ("an ELF file", "own", lambda m: b"\x7fELF\x02\x01\x01" + bytes(64),
     "{program} is no Mach-O program; install the tinytools wheel that pip picks here "
     "(on this Mac, the macosx_*_{mac} wheel of tinytools-programs)"),
]


@pytest.mark.parametrize("machine", ["arm64", "x86_64"])
@pytest.mark.parametrize("what, mac_is, made, error", MAC_CASES, ids=[c[0] for c in MAC_CASES])
def test_on_a_mac_the_programs_header_names_its_processor(what, mac_is, made, error, machine, dist,
                                                          tmp_path):
    tag = mac_wheels(dist).get(machine)
    if tag is None:
        pytest.skip("no macOS %s wheel was released here" % machine)
    folder = str(tmp_path / "mac")
    assert laid(dist, folder, tag), "pip --platform %s lays no wheel of %s" % (tag, dist)
    program = os.path.join(folder, "bin", "arglist")
    if made is not None:
        with open(program, "wb") as replaced:
            replaced.write(made(machine))
    mac = machine if mac_is == "own" else OTHER[machine]
    got = mac_ask(folder, mac)
    if error is None:
        assert got == program
    else:
        head = ("no program" if mac_is != "own" else "no arglist") + " for Darwin %s (%s): " % (mac, mac)
        assert got == "NoProgramError: tinytools: " + head + error.format(
            wheel=machine, mac=mac, other=OTHER[machine], program=program)


def test_a_linux_wheel_on_a_mac_names_the_macs_wheel(native):
    got = mac_ask(native, "arm64")
    assert got.startswith("NoProgramError: tinytools: no program for Darwin arm64 (arm64): this copy holds the "
                          "programs for linux_"), got
    assert got.endswith("; install the tinytools wheel that pip picks here "
                        "(on this Mac, the macosx_*_arm64 wheel of tinytools-programs)"), got
