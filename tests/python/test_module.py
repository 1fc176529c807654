# SPDX-License-Identifier: MIT
"""The module tinytools as pip --target lays a wheel of the release
(TINYTOOLS_DIST), asked for a program by interpreters of other kinds: the
interpreter's platform and word size are set before the module is asked,
and the wheel's platforms are those of another wheel, as written in its
tinytools/_wheel.py."""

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
